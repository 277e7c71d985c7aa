#include "base/status.h"

namespace kelvra {

Status Status::IoError(const std::string& path, const std::string& what,
                       const std::string& reason) {
    std::string detail = "cannot " + what + " " + path;
    if (!reason.empty()) detail += ": " + reason;
    return Status(Failure::kExtractFailed, std::move(detail));
}

Status Status::Corrupt(const std::string& path, const std::string& what) {
    return Status(Failure::kExtractFailed, path + " " + what);
}

Status Status::NoSpace(const std::string& folder, uint64_t need) {
    return Status(Failure::kNoDiskSpace,
                  folder + ": less than " + std::to_string(need) + " bytes free for this step");
}

Status Status::NoMemory() {
    return Status(Failure::kNoMemory, std::string());
}

Status Status::Of(Failure failure, std::string detail) {
    return Status(failure, std::move(detail));
}

Status Status::As(Failure failure) const {
    return m_failed ? Status(failure, m_detail) : Status();
}

}  // namespace kelvra
