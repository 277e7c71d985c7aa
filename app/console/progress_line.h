// The one line that shows the run on a terminal: a bar, the step counter and
// the status text, cut to the terminal's width (Chinese characters take two
// columns).
#pragma once

#include <string>

namespace console {

// Columns that text takes on a terminal (UTF-8; wide characters count two).
int DisplayWidth(const std::string& text);
// text cut to at most columns columns, never inside a character.
std::string CutToWidth(const std::string& text, int columns);

// "[#######.......] 3/9 正在更新文件..." in at most columns columns.
std::string ProgressLine(int low, int high, int pos, const std::string& counter,
                         const std::string& status, int columns);

}  // namespace console
