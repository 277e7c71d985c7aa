// The process heap between the steps of a run on Windows (the system's own
// layers allocate there for every call): what one step allocated and freed
// stays committed for the next, so its pages do not fault again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/memory.h"

namespace {

bool Committed(const void* at) {
    MEMORY_BASIC_INFORMATION info{};
    return ::VirtualQuery(at, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT;
}

// Blocks freed in the order they were allocated, as a step's are: after each
// round every one is still committed.
TEST(HeapBetweenSteps, FreedBlocksStayCommittedForTheNextStep) {
    platform::KeepHeapBetweenSteps();
    constexpr size_t kSize = size_t{600} << 10;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        char* blocks[4];
        for (char*& block : blocks) {
            block = static_cast<char*>(::HeapAlloc(::GetProcessHeap(), 0, kSize));
            ASSERT_NE(block, nullptr);
            std::memset(block, round, kSize);
        }
        for (char* block : blocks) ::HeapFree(::GetProcessHeap(), 0, block);
        for (char* block : blocks) EXPECT_TRUE(Committed(block + kSize / 2));
    }
}

}  // namespace
