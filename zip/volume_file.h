// The reader's storage: owns the slice file over the archive's window, does the
// exact-size reads of the directory and the entry extraction, settles single- or
// multi-volume once the end record is read, switches numbered volumes, and raises
// the reader's errors with the archive's path. Read-only: archives are never
// created or written here.
#pragma once

#include <cstdint>
#include <string>

#include "zip/slice_file.h"
#include "zip/zip_block.h"

namespace kelvra {

enum ZipOpenMode : int {
    kOpenExisting = 0,
    kOpenExistingReadOnly = 1,
    kCreateNew = 2,          // not supported: the reader only reads
    kCreateMultiVolume = 3,  // not supported
};

enum VolumeMode : int {
    kSingleVolume = 0,
    kRemovableVolumes = 1,  // one volume per removable disk, changed through a callback
    kNumberedVolumes = 2,   // volumes as numbered files side by side (name.000, ..., name.zip)
    kDetectVolumes = 3,     // only between Open and the end record
    kAssumeNumbered = 4,    // only between Open and the end record
};

// Asked for the next disk of a removable-disk archive; never set by the updater.
using ZipVolumeCallback = bool (*)(int volume, void* callbackData);

class CZipVolumeFile {
  public:
    CZipVolumeFile() = default;
    virtual ~CZipVolumeFile() = default;
    CZipVolumeFile(const CZipVolumeFile&) = delete;
    CZipVolumeFile& operator=(const CZipVolumeFile&) = delete;

    // Opens path for reading, writers denied, over the window [offset, offset + length).
    // Throws CFileException when the file cannot be opened; the create modes throw
    // std::invalid_argument (this reader does not write archives).
    void Open(const std::string& path, uint64_t offset, uint64_t length, ZipOpenMode mode,
              int volumeSize);
    // Open reads the file source has open instead of opening path (source must
    // outlive the storage's use of it); null: path is opened.
    void SetSource(const platform::File* source) { m_source = source; }
    bool OpenSlice(const std::string& path, uint64_t offset, uint64_t length, unsigned openFlags,
                   bool throwOnError);
    // Opens the active file on a whole file (a volume reached by SwitchToVolume).
    bool OpenVolume(const std::string& path, unsigned openFlags, bool throwOnError);

    // Exactly count bytes or kErrBadArchive. A multi-volume archive continues on the
    // next volume unless sameVolume is set. A read never goes past the window.
    uint32_t ReadBytes(void* buffer, uint32_t count, bool sameVolume);

    // Called once with the end record's disk number.
    void SettleVolumeMode(uint16_t volume);
    void SwitchToVolume(int volume);
    // 0 single volume; 1 creating a multi-volume archive; -1 reading one.
    int MultiVolumeState() const;
    int GetVolumeNumber() const { return m_nVolume; }
    VolumeMode GetVolumeMode() const { return m_volumeMode; }
    int GetVolumeLimit() const { return m_nVolumeLimit; }
    void Close(bool afterError);
    [[noreturn]] void RaiseError(int code) const;
    // Drive and folder of the active file, its title, ".", then "zip" for the last
    // volume or the volume number as "%.3d".
    std::string NumberedVolumeName(bool isLast) const;

    // The file every seek and read goes to (null while closed).
    CFile* ActiveFile() { return m_pActiveFile; }
    // The full path of the open file (empty while closed).
    std::string ArchivePath() const {
        return m_pActiveFile ? m_pActiveFile->GetFilePath() : std::string();
    }
    // Bytes of the archive from the current position to the end of the window.
    uint64_t BytesLeftInWindow();
    // True while the active file holds an open handle.
    bool HasOpenFile() const { return m_pActiveFile && m_pActiveFile->IsOpen(); }

    uint32_t m_nWriteBufferSize = 65535;
    void* m_pCallbackData = nullptr;
    ZipVolumeCallback m_pfnVolumeCallback = nullptr;

  protected:
    // Whether the archive's drive takes removable disks; a seam for tests.
    virtual bool IsRemovableDrive(const std::string& path) const;

  private:
    uint32_t ReadInWindow(uint8_t* buffer, uint32_t count);

    CSliceFile m_sliceFile;
    const platform::File* m_source = nullptr;
    CFile* m_pActiveFile = nullptr;
    VolumeMode m_volumeMode = kSingleVolume;
    int m_nVolumeLimit = 0;
    CZipBlock m_writeBuffer;  // allocated at Open even when reading; freed when settled or closed
    bool m_bCreating = false;
    int m_nVolume = -1;
};

}  // namespace kelvra
