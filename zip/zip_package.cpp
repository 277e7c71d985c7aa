#include "zip/zip_package.h"

#include <algorithm>
#include <cstdlib>

namespace kelvra {

CZipPackage::CZipPackage() {
    m_read.m_stream.zalloc = &CZipPackage::InflateAlloc;
    m_read.m_stream.zfree = &CZipPackage::InflateFree;
    m_index.m_pVolumes = &m_storage;
}

// Members go in reverse order (the directory first, the storage closing its file
// without writing); only the blocks an abandoned inflate stream still holds need
// returning by hand. No Close: an object destroyed while open is released
// without any check.
CZipPackage::~CZipPackage() {
    FreeInflateBlocks();
}

void CZipPackage::SetBufferSizes(int writeBufferSize, int readBufferSize, int searchBufferSize) {
    if (IsOpen()) return;
    m_storage.m_nWriteBufferSize = static_cast<uint32_t>(std::max(writeBufferSize, kMinBufferSize));
    m_read.m_nBufferSize = std::max(readBufferSize, kMinBufferSize);
    m_index.m_nSearchBufferSize = static_cast<uint32_t>(std::max(searchBufferSize, kMinBufferSize));
}

void CZipPackage::Open(const std::string& path, uint64_t offset, uint64_t length, ZipOpenMode mode,
                       int volumeSize) {
    if (IsOpen()) return;
    m_password.Free();
    m_entryState = kEntryNone;
    m_storage.Open(path, offset, length, mode, volumeSize);
    m_index.Reset();
    m_index.Load();
}

void CZipPackage::Open(const platform::File& source, uint64_t offset, uint64_t length,
                       ZipOpenMode mode, int volumeSize) {
    if (IsOpen()) return;
    m_storage.SetSource(&source);
    Open(source.Path(), offset, length, mode, volumeSize);
}

void CZipPackage::SetPassword(const std::string& password) {
    m_password.Allocate(static_cast<uint32_t>(password.size()), false);
    std::copy(password.begin(), password.end(), m_password.GetData());
}

bool CZipPackage::GetEntryInfo(CZipEntry& entry, uint16_t index) const {
    if (!IsOpen() || !m_index.HasEntry(index)) return false;
    // Names were converted when the directory was loaded.
    entry = m_index.GetEntry(index);
    return true;
}

bool CZipPackage::IsDirectoryEntry(uint16_t index) const {
    if (!IsOpen() || !m_index.HasEntry(index)) return false;
    return m_index.GetEntry(index).IsFolder();
}

void CZipPackage::Close(bool afterError) {
    if (!IsOpen()) {
        // After an Open that failed part-way the file may still be open.
        if (!afterError || !m_storage.HasOpenFile()) return;
    }
    if (afterError) {
        m_entryState = kEntryNone;
        FreeInflateBlocks();
    } else if (m_entryState == kEntryReading) {
        CloseEntry(nullptr, false);
    }
    m_walk.Release();
    m_read.m_buffer.Free();
    m_outputBuffer.Free();
    m_index.Discard(true);
    m_storage.Close(afterError);
}

void CZipPackage::RaiseError(int code) const {
    CZipException::Raise(code, IsOpen() ? m_storage.ArchivePath() : std::string());
}

void CZipPackage::CheckInflateResult(int code) const {
    if (code == Z_OK || code == Z_NEED_DICT) return;
    RaiseError(code);
}

void* CZipPackage::InflateAlloc(void* opaque, unsigned items, unsigned size) {
    void* block = std::malloc(static_cast<size_t>(items) * size);
    // An allocation failure goes back to zlib as a null block (Z_MEM_ERROR, raised
    // by the caller): nothing may be thrown through zlib's C frames.
    if (!block || !opaque) return block;
    try {
        static_cast<std::vector<void*>*>(opaque)->push_back(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void CZipPackage::InflateFree(void* opaque, void* block) {
    if (opaque) {
        auto& blocks = *static_cast<std::vector<void*>*>(opaque);
        auto it = std::find(blocks.begin(), blocks.end(), block);
        if (it != blocks.end()) blocks.erase(it);
    }
    std::free(block);
}

void CZipPackage::FreeInflateBlocks() {
    for (void* block : m_inflateBlocks) std::free(block);
    m_inflateBlocks.clear();
}

}  // namespace kelvra
