// The compression function of SHA-256 over whole 64-byte blocks, in two
// forms: portable C++, and the x86 SHA extensions, which most processors
// since 2017 (and every one Wine runs on that has them) execute about four
// times as fast. A delta hashes the old file and the result, several GB for
// a large game file, so the faster form is worth its few lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace delta::sha256_blocks {

using State = std::array<uint32_t, 8>;

void Portable(State* state, const uint8_t* blocks, size_t count);
// False where the processor lacks the extensions (then Extensions must not be called).
bool HasExtensions();
void Extensions(State* state, const uint8_t* blocks, size_t count);
// Extensions where the processor has them, else Portable.
void Compress(State* state, const uint8_t* blocks, size_t count);

extern const std::array<uint32_t, 64> kRound;

}  // namespace delta::sha256_blocks
