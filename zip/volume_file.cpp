#include "zip/volume_file.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/filemeta.h"
#include "zip/zip_exception.h"
#include "zip/zip_paths.h"

namespace kelvra {

void CZipVolumeFile::Open(const std::string& path, uint64_t offset, uint64_t length,
                          ZipOpenMode mode, int volumeSize) {
    if (mode != kOpenExisting && mode != kOpenExistingReadOnly) {
        throw std::invalid_argument("the ZIP package reader only reads archives");
    }
    m_writeBuffer.Allocate(m_nWriteBufferSize, false);
    m_bCreating = false;
    m_pActiveFile = &m_sliceFile;
    // Both read modes open read-only with other writers refused.
    OpenSlice(path, offset, length, CFile::modeRead, true);
    m_volumeMode = volumeSize == 0 ? kDetectVolumes : kAssumeNumbered;
}

bool CZipVolumeFile::OpenSlice(const std::string& path, uint64_t offset, uint64_t length,
                               unsigned openFlags, bool throwOnError) {
    CFileException error(CFileException::none, -1);
    bool opened = m_source ? m_sliceFile.OpenDuplicate(*m_source, &error)
                           : m_sliceFile.Open(path, openFlags | CFile::shareDenyWrite, &error);
    if (!opened && throwOnError) throw error;
    m_sliceFile.SetWindow(offset, length);
    return opened;
}

bool CZipVolumeFile::OpenVolume(const std::string& path, unsigned openFlags, bool throwOnError) {
    CFileException error(CFileException::none, -1);
    bool opened = m_pActiveFile->Open(path, openFlags | CFile::shareDenyWrite, &error);
    if (!opened) {
        if (throwOnError) throw error;
        return false;
    }
    // A volume reached by a switch is a file of its own: its window is the whole file.
    m_sliceFile.SetWindow(0, m_sliceFile.CFile::GetLength());
    return true;
}

uint32_t CZipVolumeFile::ReadInWindow(uint8_t* buffer, uint32_t count) {
    // The archive ends where the window ends, even when the underlying file goes
    // on (the next package): a read never takes bytes from behind the window.
    uint64_t pos = m_sliceFile.GetPosition();
    uint64_t end = m_sliceFile.GetWindowStart() + m_sliceFile.GetLength();
    if (pos >= end) return 0;
    uint32_t allowed = static_cast<uint32_t>(std::min<uint64_t>(count, end - pos));
    return m_pActiveFile->Read(buffer, allowed);
}

uint64_t CZipVolumeFile::BytesLeftInWindow() {
    const uint64_t pos = m_sliceFile.GetPosition();
    const uint64_t end = m_sliceFile.GetWindowStart() + m_sliceFile.GetLength();
    return pos < end ? end - pos : 0;
}

uint32_t CZipVolumeFile::ReadBytes(void* buffer, uint32_t count, bool sameVolume) {
    if (count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t got = ReadInWindow(out, count);
    while (got == 0) {
        if (m_volumeMode == kSingleVolume) RaiseError(kErrBadArchive);
        SwitchToVolume(m_nVolume + 1);
        got = ReadInWindow(out, count);
    }
    if (got == count) return count;
    if (sameVolume || m_volumeMode == kSingleVolume) RaiseError(kErrBadArchive);
    while (got < count) {
        SwitchToVolume(m_nVolume + 1);
        uint32_t n = ReadInWindow(out + got, count - got);
        if (n == 0) RaiseError(kErrBadArchive);
        got += n;
    }
    return count;
}

void CZipVolumeFile::SettleVolumeMode(uint16_t volume) {
    m_nVolume = volume;
    if (volume == 0) {
        m_volumeMode = kSingleVolume;
        return;
    }
    // The opened file is the last volume of a multi-volume archive.
    if (m_volumeMode == kDetectVolumes) {
        m_volumeMode =
            IsRemovableDrive(m_pActiveFile->GetFilePath()) ? kRemovableVolumes : kNumberedVolumes;
    } else {
        m_volumeMode = kNumberedVolumes;
    }
    if (m_volumeMode == kRemovableVolumes && !m_pfnVolumeCallback) RaiseError(kErrNoVolumeCallback);
    if (m_volumeMode == kNumberedVolumes) m_nVolumeLimit = volume;
    m_writeBuffer.Free();
}

void CZipVolumeFile::SwitchToVolume(int volume) {
    if (volume == m_nVolume) return;
    // A single-volume archive that names another volume is damaged; looking for
    // files beside it would read something that is not part of it.
    if (m_volumeMode == kSingleVolume) RaiseError(kErrBadArchive);
    if (m_volumeMode == kNumberedVolumes && (volume < 0 || volume > m_nVolumeLimit)) {
        RaiseError(kErrBadArchive);
    }
    std::string path = m_pActiveFile->GetFilePath();
    m_nVolume = volume;
    if (m_volumeMode == kRemovableVolumes) {
        m_pActiveFile->Close();
        if (!m_pfnVolumeCallback || !m_pfnVolumeCallback(volume, m_pCallbackData)) {
            throw CZipException(CZipException::kCauseVolumeAborted, path.c_str());
        }
    } else {
        path = NumberedVolumeName(m_nVolume == m_nVolumeLimit);
        m_pActiveFile->Close();
    }
    OpenVolume(path, CFile::modeRead | CFile::modeNoTruncate, true);
}

int CZipVolumeFile::MultiVolumeState() const {
    if (m_volumeMode == kSingleVolume) return 0;
    return m_bCreating ? 1 : -1;
}

void CZipVolumeFile::Close(bool afterError) {
    // Nothing is ever buffered for writing here, so both forms just close.
    (void)afterError;
    if (m_pActiveFile) m_pActiveFile->Abort();
    m_writeBuffer.Free();
    m_volumeMode = kSingleVolume;
    m_pActiveFile = nullptr;
    m_nVolume = -1;
}

void CZipVolumeFile::RaiseError(int code) const {
    CZipException::Raise(code, m_pActiveFile ? m_pActiveFile->GetFilePath() : std::string());
}

std::string CZipVolumeFile::NumberedVolumeName(bool isLast) const {
    const std::string path = m_pActiveFile ? m_pActiveFile->GetFilePath() : std::string();
    std::string name = EntryFileName(path);
    size_t dot = name.rfind('.');
    std::string title = dot == std::string::npos ? name : name.substr(0, dot);
    char number[16];
    std::snprintf(number, sizeof number, "%.3d", m_nVolume);
    return DirectoryOf(path) + title + "." + (isLast ? std::string("zip") : std::string(number));
}

bool CZipVolumeFile::IsRemovableDrive(const std::string& path) const {
    return platform::IsRemovableDrive(path);
}

}  // namespace kelvra
