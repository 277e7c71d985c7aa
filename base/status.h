// The result of an operation below the update run: Ok, or one failure of the
// table (base/failures.inc) with a detail that says which file and why.
//
// A layer below the run returns a Status instead of a bool and a message, an
// error number or an exception: the factories build the detail the same way
// everywhere ("cannot open <path>: <the system's text>"), and the code is a
// row of the one failure table, so the status line and the cause code a
// player is shown come from StatusOf(code) and nowhere else. The factories
// give the row their kind of failure usually is; a layer that knows better
// which file it was (the game's index, the update's) names the row with As().
// OS error numbers become text in platform/ (platform::IoError), as base calls
// no system.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/strings.h"

namespace kelvra {

class [[nodiscard]] Status {
  public:
    // Ok.
    Status() = default;
    static Status Ok() { return Status(); }

    // A file that could not be used: "cannot <what> <path>", and when the
    // system said why, ": <reason>". Failure::kExtractFailed, the row of a
    // file of the game folder that cannot be read or written.
    static Status IoError(const std::string& path, const std::string& what,
                          const std::string& reason = std::string());
    // Bytes that are not what they must be: "<path> <what>" (data.kvh does not
    // begin with KVH). Failure::kExtractFailed, as a damaged package is.
    static Status Corrupt(const std::string& path, const std::string& what);
    // Too little room on folder's drive for need bytes: Failure::kNoDiskSpace.
    static Status NoSpace(const std::string& folder, uint64_t need);
    // Memory ran out: Failure::kNoMemory, with no detail.
    static Status NoMemory();
    // Any other row of the table, with the caller's detail.
    static Status Of(Failure failure, std::string detail = std::string());

    bool IsOk() const { return !m_failed; }
    // The row of the failure table; meaningful only when !IsOk().
    Failure Code() const { return m_code; }
    // Which file and why ("" for Ok and for a failure without one).
    const std::string& Detail() const { return m_detail; }
    // The status line: the row's string and cause code (empty for Ok).
    StatusText Text() const { return m_failed ? StatusOf(m_code) : StatusText{}; }
    // The same failure reported as another row, its detail kept: for the
    // layer that knows which of its files the failure was. Ok stays Ok.
    Status As(Failure failure) const;

  private:
    Status(Failure code, std::string detail)
        : m_failed(true), m_code(code), m_detail(std::move(detail)) {}

    bool m_failed = false;
    Failure m_code = Failure::kExtractFailed;
    std::string m_detail;
};

}  // namespace kelvra
