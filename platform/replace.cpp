#include "platform/replace.h"

#include "platform/paths.h"

namespace platform {

Replacement::~Replacement() {
    Abandon();
}

void Replacement::Reserve(const std::string& target) {
    Abandon();
    m_target = target;
    m_temporary = TemporaryPathBeside(target);
    m_folder = kNoHandle;
    m_name.clear();
    m_committed = false;
    m_flushOnCommit = true;
    m_barrier = nullptr;
    m_failedStep = ReplaceStep::kNone;
    m_lastError = 0;
}

bool Replacement::CreateIn(const FolderWalk& walk, const std::string& name, unsigned extraFlags) {
    constexpr int kTries = 64;
    const std::string target = JoinFolder(walk.Path(), name);
    for (int attempt = 1;; ++attempt) {
        Reserve(target);
        m_name = name;
        const std::string temporaryName = m_temporary.substr(m_temporary.find_last_of("/\\") + 1);
        if (OpenIn(walk, temporaryName, extraFlags)) return true;
        const int error = LastError();
        const bool taken = FileExists(m_temporary);
        m_temporary.clear();
        m_folder = kNoHandle;
        if (!taken || attempt == kTries) return Fail(ReplaceStep::kCreate, error);
    }
}

bool Replacement::Create(const std::string& target, unsigned extraFlags) {
    // A killed earlier run whose process had the same number (small numbers
    // come round again, under Wine above all) may have left a temporary by
    // the name we pick: that name is taken, the next one is tried.
    constexpr int kTries = 64;
    for (int attempt = 1;; ++attempt) {
        Reserve(target);
        if (m_file.Open(m_temporary, kWrite | kCreate | kTruncate | kExclusive | extraFlags))
            return true;
        int error = m_file.LastErrorCode();
        const bool taken = FileExists(m_temporary);
        // Nothing was created: there is nothing of ours to remove.
        m_temporary.clear();
        if (!taken || attempt == kTries) return Fail(ReplaceStep::kCreate, error);
    }
}

bool Replacement::Fail(ReplaceStep step, int error) {
    m_failedStep = step;
    m_lastError = error;
    return false;
}

bool Replacement::FinishWriting() {
    if (!m_file.IsOpen()) return true;
    if (m_barrier) {
        m_barrier->Keep(std::move(m_file), m_target);
        return true;
    }
    if (m_flushOnCommit && !m_file.Flush()) {
        int error = m_file.LastErrorCode();
        Abandon();
        return Fail(ReplaceStep::kFlush, error);
    }
    m_file.Close();
    return true;
}

bool Replacement::Commit() {
    // Create failed, or the replacement was dropped: nothing to commit.
    if (m_temporary.empty()) return false;
    if (!FinishWriting()) return false;
    const bool renamed =
        m_folder != kNoHandle ? RenameInFolder() : RenameOverPatiently(m_temporary, m_target);
    if (!renamed) {
        int error = LastError();
        Abandon();
        return Fail(ReplaceStep::kRename, error);
    }
    m_committed = true;
    if (FolderSyncBatch* batch = FolderSyncBatch::Current()) {
        batch->Add(ParentFolder(m_target));
        batch->RemoveLeftovers(m_target);
        return true;
    }
    if (!SyncDirectory(ParentFolder(m_target))) return Fail(ReplaceStep::kSyncFolder, LastError());
    LeftoverSweep::RemoveLeftoversOf(m_target);
    return true;
}

namespace {
thread_local FolderSyncBatch* t_currentBatch = nullptr;
thread_local LeftoverSweep* t_currentSweep = nullptr;
}  // namespace

void TemporaryNames::RemoveLeftovers(const std::string& target) {
    const std::string folder = ParentFolder(target);
    auto found = m_byFolder.find(folder);
    if (found == m_byFolder.end())
        found = m_byFolder.emplace(folder, ListTemporaryNames(folder)).first;
    RemoveLeftoverTemporaries(target, &found->second);
}

LeftoverSweep::LeftoverSweep() : m_outer(t_currentSweep) {
    t_currentSweep = this;
}

LeftoverSweep::~LeftoverSweep() {
    t_currentSweep = m_outer;
}

LeftoverSweep* LeftoverSweep::Current() {
    return t_currentSweep;
}

void LeftoverSweep::RemoveLeftoversOf(const std::string& target) {
    if (LeftoverSweep* sweep = Current()) {
        sweep->m_temporaryNames.RemoveLeftovers(target);
    } else {
        RemoveLeftoverTemporaries(target);
    }
}

FolderSyncBatch::FolderSyncBatch() : m_outer(t_currentBatch) {
    t_currentBatch = this;
}

FolderSyncBatch::~FolderSyncBatch() {
    t_currentBatch = m_outer;
}

FolderSyncBatch* FolderSyncBatch::Current() {
    return t_currentBatch;
}

bool FolderSyncBatch::SyncFolders() {
    std::set<std::string> folders;
    folders.swap(m_folders);
    for (const std::string& folder : folders) {
        if (!SyncDirectory(folder)) return false;
    }
    return true;
}

void FolderSyncBatch::RemoveLeftovers(const std::string& target) {
    if (LeftoverSweep::Current()) {
        LeftoverSweep::RemoveLeftoversOf(target);
    } else {
        m_temporaryNames.RemoveLeftovers(target);
    }
}

void Replacement::Abandon() {
    m_file.Close();
    if (!m_committed && !m_temporary.empty()) {
        if (m_folder != kNoHandle) {
            RemoveInFolder();
        } else {
            RemoveFile(m_temporary);
        }
    }
    m_temporary.clear();
}

}  // namespace platform
