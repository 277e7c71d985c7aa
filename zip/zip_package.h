// CZipPackage: the front object of the ZIP package reader. It reads a ZIP
// archive that occupies a byte window of a larger file (a package inside the
// updater's own file) and extracts its entries to files.
//
// The update run drives it like this, per package:
//
//     kelvra::CZipPackage zip;
//     zip.SetBufferSizes(1500000, 16384, 32768);
//     zip.Open(path, offset, length, kelvra::kOpenExisting, 0);
//     for (int i = 0; i < zip.GetEntryCount(); ++i)
//         if (!zip.ExtractEntry(i, destFolder, true, nullptr, nullptr, nullptr, 65535, cancel)) ...
//     zip.Close(false);
//
// The cancel signal is ExtractEntry's last parameter (may be null).
//
// Failures the reader finds itself are thrown as CZipException (zip/zip_exception.h),
// file failures as CFileException (zip/zip_file.h), out of memory as std::bad_alloc;
// all by value. The caller catches them at the package boundary; the object is then
// released by its destructor (or Close(true)) without any further check.
//
// Extraction writes each entry to a temporary file beside its target and renames it
// over the target only when the entry was read to its end with a matching CRC-32;
// a failure or a cancel leaves the old file as it was.
//
// Naming in zip/: the members of the reader's documented layout keep their
// type-prefixed names (m_nWindowStart, m_pActiveFile, m_bCreating, m_strArchivePath,
// m_hCancelEvent, m_pfnVolumeCallback); every other member is plain camelCase with
// no type prefix (m_compressedSize, m_fileName).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "delta/delta_format.h"
#include "platform/folder_walk.h"
#include "platform/game_folder.h"
#include "platform/mapped_file.h"
#include "platform/step_barrier.h"
#include "zip/block_stream.h"
#include "zip/entry_inflater.h"
#include "zip/volume_file.h"
#include "zip/zip_block.h"
#include "zip/zip_entry.h"
#include "zip/zip_exception.h"
#include "zip/zip_file.h"
#include "zip/zip_index.h"

namespace platform {
class Replacement;
}

namespace kelvra {

// Progress of one entry: (total, bytes written so far, user data); false stops.
using ZipProgressFn = bool (*)(uint32_t total, uint32_t written, void* userData);

// Progress of one delta entry: bytes of the new file written, and its size.
using DeltaProgressFn = std::function<void(uint64_t written, uint64_t total)>;

// What became of a delta entry (CZipPackage::ApplyDeltaEntry).
enum class DeltaOutcome {
    kApplied,        // the new version replaced the old file
    kAlreadyTarget,  // the file already was the new version: left as it is
    kPassedOver,     // it names the caller's own state (SetReservedNames): never written
    kCancelled,      // stopped between frames: the old file is untouched
    kFailed,         // nothing changed; detail says why, naming the file
};

struct DeltaEntryResult {
    DeltaOutcome outcome = DeltaOutcome::kFailed;
    std::string detail;
};

// Read state of the entry being read.
class CZipReadState {
  public:
    virtual ~CZipReadState() = default;
    void AllocateBuffer() { m_buffer.Allocate(static_cast<uint32_t>(m_nBufferSize), false); }

    int m_nBufferSize = 16384;
    z_stream m_stream{};
    uint32_t m_nUncompressedLeft = 0;
    uint32_t m_nCompressedLeft = 0;
    uint32_t m_nCrc32 = 0;
    CZipBlock m_buffer;
    CWholeEntryInflater m_whole;  // deflated entries decoded in one call
    CBlockStream m_blocks;        // larger ones made of blocks, a window at a time
};

enum ZipEntryState : int8_t { kEntryNone = 0, kEntryReading = -1, kEntryWriting = 1 };

class CZipPackage {
  public:
    static constexpr int kMinBufferSize = 1024;

    CZipPackage();
    virtual ~CZipPackage();
    CZipPackage(const CZipPackage&) = delete;
    CZipPackage& operator=(const CZipPackage&) = delete;

    // Only while closed; each value is raised to at least 1024.
    void SetBufferSizes(int writeBufferSize, int readBufferSize, int searchBufferSize);
    // Opens path over the window [offset, offset + length) and loads the central
    // directory. Does nothing when already open. Raises on failure.
    void Open(const std::string& path, uint64_t offset, uint64_t length, ZipOpenMode mode,
              int volumeSize);
    // The same over a file the caller holds open (the updater's own file,
    // opened once at the start of the run and never again by name).
    void Open(const platform::File& source, uint64_t offset, uint64_t length, ZipOpenMode mode,
              int volumeSize);
    int GetEntryCount() const { return m_index.GetEntryCount(); }
    bool GetEntryInfo(CZipEntry& entry, uint16_t index) const;
    bool IsDirectoryEntry(uint16_t index) const;
    // afterError false: closes an open entry (CRC check) and the file. afterError
    // true: releases everything without checks, also after a failed Open.
    void Close(bool afterError);
    bool IsOpen() const { return m_storage.GetVolumeNumber() != -1; }

    // The password of the traditional ZIP encryption (bytes, no terminator).
    // Open clears it, so set it after Open.
    void SetPassword(const std::string& password);

    // Files the caller consumes before anything depends on them, and extracts
    // again after a crash, need not be flushed: needsFlush gets an entry's
    // name and says whether its file is. Default (empty): every file is.
    void SetFlushFilter(std::function<bool(const std::string&)> needsFlush) {
        m_needsFlush = std::move(needsFlush);
    }
    // The step's barrier that flushes the files needing it, after they took
    // their names (see platform::Replacement::FlushAt); without one (default)
    // each is flushed before its rename. A delta's new file is flushed before
    // its rename either way: the rerun after a power cut needs the old file
    // it gave up, or the new one whole.
    void SetStepBarrier(platform::StepBarrier* barrier) { m_barrier = barrier; }
    // Buffers for entries decoded whole that the caller keeps from package to
    // package (see WholeEntryMemory); null: the package's own.
    void ShareWholeEntryMemory(WholeEntryMemory* memory) {
        m_read.m_whole.ShareMemory(memory);
        m_read.m_blocks.ShareMemory(memory);
    }
    // The caller's door to the folder it extracts into (see
    // platform::GameFolder), kept from package to package: the folder is
    // listed once for the run instead of once per package, and the names the
    // packages make are known to the caller's other work. Used for entries
    // extracted into door->Root(); null (default): the package's own door.
    void ShareDoor(platform::GameFolder* door) {
        m_sharedDoor = door;
        m_door = nullptr;
    }
    // Names at the top of the target folder that belong to the caller's own
    // state (a file name, ASCII case ignored): such an entry is passed over,
    // never written. Default (empty): none.
    void SetReservedNames(std::function<bool(const std::string&)> reserved) {
        m_reserved = std::move(reserved);
    }

    // Extracts entry index under targetFolder (null: relative to the current
    // folder). keepPath keeps the entry's folders; newName replaces its name.
    // True when written, a folder, or cancelled (cancel->IsSet() after a buffer);
    // false when the entry could not be extracted. A name that would leave the
    // target folder (a ".." component, an absolute path, a drive or any ':')
    // gives false and creates nothing. bufferSize 0 gives false.
    bool ExtractEntry(uint16_t index, const char* targetFolder, bool keepPath, const char* newName,
                      ZipProgressFn callback, void* userData, uint32_t bufferSize,
                      const base::CancelSignal* cancel = nullptr);
    bool ExtractEntry(uint16_t index, const std::string& targetFolder, bool keepPath,
                      const char* newName, ZipProgressFn callback, void* userData,
                      uint32_t bufferSize, const base::CancelSignal* cancel = nullptr) {
        return ExtractEntry(index, targetFolder.c_str(), keepPath, newName, callback, userData,
                            bufferSize, cancel);
    }

    // Applies entry index, a delta (delta::IsDeltaName), to the file it names
    // without its suffix under targetFolder, through the same door as
    // ExtractEntry: the old file is mapped, the new version written to a
    // temporary file beside it, which replaces it only when its SHA-256 is
    // the one the delta's header names. Nothing is created before the old
    // file is known to be the delta's source. Raises as ExtractEntry does for
    // a damaged package or a failed commit.
    DeltaEntryResult ApplyDeltaEntry(uint16_t index, const std::string& targetFolder,
                                     const DeltaProgressFn& progress,
                                     const base::CancelSignal* cancel = nullptr);
    // Whether delta entry index can be applied, before anything of the
    // package is written: kApplied when the file it names is its source,
    // kAlreadyTarget when it is the new version, kPassedOver as
    // ApplyDeltaEntry, kFailed (detail naming the file) for anything else.
    DeltaEntryResult CheckDeltaEntry(uint16_t index, const std::string& targetFolder,
                                     const base::CancelSignal* cancel = nullptr);
    // The header of delta entry index, read from its first bytes; false with
    // *error when it is no delta (cut short, no mark, inconsistent).
    bool ReadDeltaHeader(uint16_t index, delta::DeltaHeader* header, std::string* error);

    // Driving an entry by hand: OpenEntry, ReadEntry until it returns less than
    // asked, CloseEntry. CloseEntry's result: 1 read to its end with a matching
    // CRC-32 (or closed after an error) and the file's status set; -1 closed before
    // its end; -2 attributes not set; 0 no entry open or the file's times not set.
    bool OpenEntry(uint16_t index);
    uint32_t ReadEntry(void* buffer, uint32_t capacity);
    // As ReadEntry for an entry decoded whole, without the copy: *data points
    // at up to capacity of its bytes where they were decoded (valid until the
    // entry is closed). False, with nothing read, for an entry that is not
    // decoded whole: ReadEntry reads it.
    bool ReadEntryInPlace(const uint8_t** data, uint32_t capacity, uint32_t* got);
    int CloseEntry(const char* targetPath, bool afterError);
    int CloseEntryFile(CFile& file);

    [[noreturn]] void RaiseError(int code) const;
    void CheckInflateResult(int code) const;
    void FreeInflateBlocks();
    static void* InflateAlloc(void* opaque, unsigned items, unsigned size);
    static void InflateFree(void* opaque, void* block);

    // Blocks the inflate stream holds right now (for tests of the tracking).
    size_t InflateBlockCount() const { return m_inflateBlocks.size(); }
    const CZipIndex& Index() const { return m_index; }
    const CZipVolumeFile& Storage() const { return m_storage; }
    int ReadBufferSize() const { return m_read.m_nBufferSize; }

  private:
    // The file a delta entry changes, found and mapped through the door.
    struct DeltaSource {
        std::string relative;    // the entry's names on disk, '/' between them
        std::string leaf;        // its file name as spelled on disk
        std::string diskTarget;  // its full path
        platform::MappedFile file;
    };
    // False with *stop (kFailed or kPassedOver) when the entry's name is
    // refused or its file is not there to be read.
    bool OpenDeltaSource(const CZipEntry& info, const std::string& targetFolder,
                         DeltaSource* source, DeltaEntryResult* stop);
    // The door for targetFolder: the shared one when it is that folder's,
    // else one made anew (and the walk let go) when the target changes.
    platform::GameFolder& Door(const std::string& targetFolder);
    // The written file of an entry before it takes the target's name: the
    // entry's time and attributes set (1; 0 time not set; -2 attributes not
    // set) and flushed by the package's rule or always (raises when that
    // fails); with a step's barrier and not always, the caller's replacement
    // hands it to the barrier instead.
    int SealEntryFile(platform::File& file, const CZipEntry& info, const std::string& name,
                      const std::string& diskTarget, bool alwaysFlush = false);
    static void CommitOver(platform::Replacement& replacement, const std::string& target);
    void InitCipherKeys();
    bool VerifyCipherHeader();
    void DecryptBuffer(uint32_t count);
    void UpdateCipherKeys(uint8_t c);
    bool Inflating() const;
    void DecodeWholeEntry();
    // The next window of an entry read by blocks once the last one is taken;
    // false when there is none or the entry went to zlib's stream.
    bool NextBlocks();
    // An entry read by blocks: up to room bytes where they were decoded.
    uint32_t TakeBlocks(const uint8_t** data, uint32_t room);
    // zlib's stream (or the stored bytes) into out, up to room bytes.
    uint32_t ReadStream(uint8_t* out, uint32_t room);

    const bool m_bTrackInflateBlocks = true;
    CZipBlock m_password;
    uint32_t m_cipherKeys[3] = {0, 0, 0};
    CZipReadState m_read;
    CZipVolumeFile m_storage;
    std::vector<void*> m_inflateBlocks;
    ZipEntryState m_entryState = kEntryNone;
    CZipIndex m_index;
    // The output buffer of ExtractEntry, kept across entries so its pages are
    // touched once per package.
    CZipBlock m_outputBuffer;
    std::function<bool(const std::string&)> m_needsFlush;
    platform::StepBarrier* m_barrier = nullptr;
    bool NeedsFlush(const std::string& name) const { return !m_needsFlush || m_needsFlush(name); }
    // The folders the last extracted entry went through, held until Close: the
    // next entry's walk enters only the part of its path that differs.
    platform::FolderWalk m_walk;
    // The target folder's door: names matched as Windows matches them, files
    // made relative to the held folder. The caller's (ShareDoor) for its
    // folder, else one of the package's own, made anew when the target changes.
    platform::GameFolder* m_door = nullptr;
    platform::GameFolder* m_sharedDoor = nullptr;
    std::unique_ptr<platform::GameFolder> m_ownDoor;
    // Names that only the run itself may write (the recorded version, the
    // lock): an entry with one of them, at the top of the target folder, is
    // passed over.
    std::function<bool(const std::string&)> m_reserved;
};

}  // namespace kelvra
