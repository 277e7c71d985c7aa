// How the process's heap treats memory it gets back, and memory for large
// buffers. An update run builds the whole archive index in memory for every
// step (tens of megabytes for a large game) and frees it again; handing that
// memory back to the system after each step means paying for every page
// again at the next one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Keeps freed heap memory in the process for the next step instead of
// returning it to the system, and where the system has large pages grows the
// heap onto them (one page fault per 2 MB instead of per 4 KB). Call once,
// before the run starts.
void KeepHeapBetweenSteps();

// A buffer of megabytes that is filled and emptied once per use and kept from
// use to use. Fresh memory costs a page fault per 4 KB page on first touch,
// which for a buffer used once costs more than the work done in it; where the
// system backs it with large pages (Linux's transparent huge pages), the
// faults are one per 2 MB. Its bytes are not kept when it grows.
class BulkBuffer {
  public:
    BulkBuffer() = default;
    ~BulkBuffer();
    BulkBuffer(const BulkBuffer&) = delete;
    BulkBuffer& operator=(const BulkBuffer&) = delete;

    // At least size bytes; null when the memory cannot be had.
    uint8_t* Reserve(size_t size);
    uint8_t* Data() { return m_data; }

    // Whether the system gives large pages to such a buffer, so that a large
    // one is cheap to touch the first time.
    static bool LargePages();

    // What a buffer asked for size is made: a quarter more. The same file
    // comes a little larger in the next release, and a buffer made anew for
    // a few bytes more pays a page fault for every page again (at step 3 of
    // the bench's nine, a 4 MB buffer grown by 16 KB cost 15 ms under Wine).
    static size_t WithRoomToGrow(size_t size) { return size + size / 4; }

  private:
    void Release();
    // The system's half: gives back what Reserve mapped.
    static void Unmap(void* mapping, size_t mapped);

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    void* m_mapping = nullptr;  // what was mapped, when m_data lies inside it
    size_t m_mapped = 0;
};

}  // namespace platform
