// The one line that shows the run on a terminal: a bar, the step counter and
// the status text, cut to the terminal's width (Chinese characters take two
// columns).
#pragma once

#include <string>

#include "update/frontend.h"

namespace console {

// Columns that text takes on a terminal (UTF-8; wide characters count two).
int DisplayWidth(const std::string& text);
// text cut to at most columns columns, never inside a character.
std::string CutToWidth(const std::string& text, int columns);

// "[#######.......] 3/9 正在更新文件..." in at most columns columns.
// detail, when not empty, goes between the counter and the status.
std::string ProgressLine(int low, int high, int pos, const std::string& counter,
                         const std::string& status, int columns, const std::string& detail = {});

// What a step has done, its pace and its time left: "12.3/45.6 MB 5.2 MB/s
// 0:07 left" while extracting, "merging 120/300 files 450 files/s 0:01 left"
// while merging. rate or secondsLeft < 0: not shown.
std::string StepDetail(const kelvra::StepProgress& progress, double rate, double secondsLeft);

}  // namespace console
