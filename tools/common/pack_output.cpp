#include "tools/common/pack_output.h"

#include "platform/paths.h"

namespace pack {

std::string OsError(const std::string& path, const std::string& what, int error) {
    std::string text = path + ": " + what;
    if (error != 0) text += ": " + platform::ErrorText(error);
    return text;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    CreationGate gate;
    if (!m_replacement.Create(path, platform::kRead)) {
        *error = OsError(path, "cannot create the output file", m_replacement.LastErrorCode());
        return false;
    }
    m_cleanup.Register(m_replacement.TemporaryPath());
    return true;
}

bool OutputFile::OpenIn(platform::GameFolder& door, std::vector<std::string> parts,
                        std::string* error) {
    const std::string leaf = parts.back();
    parts.pop_back();
    CreationGate gate;
    switch (door.EnterFolders(parts, true, &m_walk)) {
        case platform::WalkResult::kEntered:
            break;
        case platform::WalkResult::kLink:
            *error = m_walk.Path() + ": a link or junction on the way; not followed";
            return false;
        case platform::WalkResult::kBlocked:
            *error = OsError(m_walk.Path(), "cannot make the folder", platform::LastError());
            return false;
    }
    std::string name;
    if (!door.CreateReplacement(m_walk, leaf, &m_replacement, &name, platform::kRead)) {
        *error = OsError(platform::JoinFolder(m_walk.Path(), name), "cannot create the output file",
                         m_replacement.LastErrorCode());
        return false;
    }
    m_cleanup.Register(m_replacement.TemporaryPath());
    return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
    if (file().Write(data, size)) return true;
    *error = OsError(path(), "cannot write", file().LastErrorCode());
    return false;
}

bool OutputFile::Commit(std::string* error) {
    CreationGate gate;
    if (m_replacement.Commit()) {
        m_cleanup.Unregister();
        return true;
    }
    switch (m_replacement.FailedStep()) {
        case platform::ReplaceStep::kFlush:
            *error = OsError(path(), "cannot flush to disk", m_replacement.LastErrorCode());
            break;
        case platform::ReplaceStep::kSyncFolder:
            *error = OsError(path(), "cannot make the new file durable in its folder",
                             m_replacement.LastErrorCode());
            break;
        default:
            *error = OsError(path(), "cannot rename the finished file into place",
                             m_replacement.LastErrorCode());
            break;
    }
    return false;
}

}  // namespace pack
