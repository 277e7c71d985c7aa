#include "dataarchive/index_file.h"

#include <cctype>
#include <filesystem>

#include "platform/file.h"

namespace kelvra {
namespace {

bool Fail(std::string* error, const std::string& what, const std::string& path, int code) {
    if (error) *error = what + " " + path + ": " + platform::ErrorText(code);
    return false;
}

// A temporary that an earlier replacement of path left when it was killed
// between creating and renaming it: "<name>.<digits>.<digits>.tmp", the form
// TemporaryPathBeside gives.
bool IsLeftoverTemporary(const std::string& candidate, const std::string& name) {
    const std::string suffix = ".tmp";
    if (candidate.size() <= name.size() + 1 + suffix.size()) return false;
    if (candidate.compare(0, name.size(), name) != 0 || candidate[name.size()] != '.') return false;
    if (candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string middle =
        candidate.substr(name.size() + 1, candidate.size() - name.size() - 1 - suffix.size());
    size_t dot = middle.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size()) return false;
    for (size_t i = 0; i < middle.size(); ++i) {
        if (i != dot && !std::isdigit(static_cast<unsigned char>(middle[i]))) return false;
    }
    return true;
}

// Removes what killed runs left beside path, so repeated crashes do not pile
// up copies of the index. Best effort: a failure here changes nothing else.
void RemoveLeftoverTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    std::string folder = platform::ParentFolder(path);
    std::string name = path.substr(folder.empty() ? 0 : folder.size() + 1);
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error);
    std::vector<std::string> leftovers;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string candidate = it->path().filename().string();
        if (IsLeftoverTemporary(candidate, name)) leftovers.push_back(candidate);
    }
    for (const std::string& leftover : leftovers) {
        platform::RemoveFile(folder.empty() ? leftover : folder + "/" + leftover);
    }
}

}  // namespace

LoadResult LoadWholeFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>* bytes,
                         std::string* error) {
    bytes->clear();
    platform::File file;
    if (!file.Open(path, platform::kRead)) {
        Fail(error, "cannot open", path, file.LastErrorCode());
        return LoadResult::kOpenFailed;
    }
    int64_t length = file.Length();
    if (length < 0) {
        Fail(error, "cannot read", path, file.LastErrorCode());
        return LoadResult::kReadFailed;
    }
    if (static_cast<uint64_t>(length) > maxSize) {
        if (error) *error = path + " is too large (" + std::to_string(length) + " bytes)";
        return LoadResult::kTooLarge;
    }
    bytes->resize(static_cast<size_t>(length));
    int64_t got = bytes->empty() ? 0 : file.Read(bytes->data(), bytes->size());
    if (got != length) {
        if (got < 0) {
            Fail(error, "cannot read", path, file.LastErrorCode());
        } else if (error) {
            *error = "short read of " + path;
        }
        bytes->clear();
        return LoadResult::kReadFailed;
    }
    return LoadResult::kOk;
}

bool ReplaceFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                        const std::function<bool(std::string*)>& beforeRename, std::string* error) {
    const std::string temp = platform::TemporaryPathBeside(path);
    bool ok = false;
    {
        platform::File file;
        if (!file.Open(temp, platform::kWrite | platform::kCreate | platform::kExclusive)) {
            return Fail(error, "cannot create", temp, file.LastErrorCode());
        }
        if (!file.Write(bytes.data(), bytes.size())) {
            Fail(error, "cannot write", temp, file.LastErrorCode());
        } else if (!file.Flush()) {
            Fail(error, "cannot flush", temp, file.LastErrorCode());
        } else {
            ok = true;
        }
    }
    if (ok && beforeRename) ok = beforeRename(error);
    if (ok && !platform::RenameOver(temp, path)) {
        ok = Fail(error, "cannot rename the new index over", path, platform::LastError());
    }
    if (!ok) {
        platform::RemoveFile(temp);
        return false;
    }
    if (!platform::SyncDirectory(platform::ParentFolder(path))) {
        return Fail(error, "cannot sync the folder of", path, platform::LastError());
    }
    RemoveLeftoverTemporaries(path);
    return true;
}

}  // namespace kelvra
