// The user-visible texts, loaded by number, and the status text that the run
// and the data archive report: a numbered string with a short code appended
// directly (string 105 with "c7" reads 解压缩失败.c7).
#pragma once

#include <string>

namespace kelvra {

enum StringId : unsigned {
#define KELVRA_STRING(id, name, text) name = id,
#include "base/strings.inc"
#undef KELVRA_STRING
};

// UTF-8 text of a string id; empty for an id outside the table.
const char* StringText(unsigned id);

// A failure or status as the user sees it: string id plus code.
struct StatusText {
    unsigned stringId = 0;
    std::string code;

    bool Empty() const { return stringId == 0 && code.empty(); }
    std::string Text() const { return StringText(stringId) + code; }
};

// Every failure a player can be shown; base/failures.inc is the one table of
// them, with the string and the cause code of each.
enum class Failure : unsigned {
#define KELVRA_FAILURE(name, stringId, cause, when) name,
#include "base/failures.inc"
#undef KELVRA_FAILURE
};

// The status line of a failure: its string and cause code (解压缩失败.c7).
StatusText StatusOf(Failure failure);
// When the failure happens, in English, for logs and tools.
const char* FailureMeaning(Failure failure);

// The caption of the updater's own message boxes.
inline constexpr const char* kCaption = "Kelvra Updater";

}  // namespace kelvra
