#include "tools/pack_output.h"

namespace pack {

std::string OsError(const std::string& path, const std::string& what, int error) {
    std::string text = path + ": " + what;
    if (error != 0) text += ": " + platform::ErrorText(error);
    return text;
}

OutputFile::~OutputFile() {
    if (!m_tempPath.empty() && !m_committed) {
        m_file.Close();
        platform::RemoveFile(m_tempPath);
    }
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    m_path = path;
    m_tempPath = platform::TemporaryPathBeside(path);
    if (!m_file.Open(m_tempPath, platform::kRead | platform::kWrite | platform::kCreate |
                                     platform::kTruncate | platform::kExclusive)) {
        *error = OsError(path, "cannot create the output file", m_file.LastErrorCode());
        m_tempPath.clear();
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
    if (m_file.Write(data, size)) return true;
    *error = OsError(m_path, "cannot write", m_file.LastErrorCode());
    return false;
}

bool OutputFile::Commit(std::string* error) {
    if (!m_file.Flush()) {
        *error = OsError(m_path, "cannot flush to disk", m_file.LastErrorCode());
        return false;
    }
    m_file.Close();
    if (!platform::RenameOver(m_tempPath, m_path)) {
        *error =
            OsError(m_path, "cannot rename the finished file into place", platform::LastError());
        return false;
    }
    m_committed = true;
    platform::SyncDirectory(platform::ParentFolder(m_path));
    return true;
}

}  // namespace pack
