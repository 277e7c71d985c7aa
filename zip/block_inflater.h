// A deflate stream made of independent blocks, as kelvra-pack writes a large
// file (tools/release/pack_deflate.h) and parallel gzip tools do: blocks of
// one size before deflate, each a stream of its own bytes only that ends on a
// byte boundary with the empty stored block of a flush (00 00 FF FF) and
// without its final mark, the last one ended as any stream. Such a stream is
// any other to zlib; here its blocks are inflated side by side, each by
// libdeflate on its own, on the block workers.
//
// Nothing in the package says that a stream is made so: the flush marks are
// looked for, the first block gives the size of all but the last, and every
// block must decode alone to exactly its share of the entry. Whatever does not
// (another writer's stream, a block that refers to the one before it, the
// mark's four bytes inside stored data) leaves Decode false and the caller
// decodes the stream whole: side by side or not, the bytes are the stream's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

class CBlockInflater {
  public:
    // Entries of fewer bytes than this are not looked at: one block or two.
    static constexpr uint32_t kWorthIt = 2u << 20;

    CBlockInflater() = default;
    ~CBlockInflater();
    CBlockInflater(const CBlockInflater&) = delete;
    CBlockInflater& operator=(const CBlockInflater&) = delete;

    // Decodes the raw deflate stream in[0, inSize) into exactly outSize bytes
    // at out, when it is made of independent blocks; false otherwise (out then
    // holds anything). The blocks are decoded where they lie, each with an end
    // mark written behind it for the while (over the next block's first
    // bytes, every other block at a time): in's bytes are as they were after.
    bool Decode(uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);

    // The parts of Decode, for a stream read a window at a time
    // (zip/block_stream.h):
    // The offsets just past each flush mark in[0, size) holds that more bytes
    // follow.
    static std::vector<uint32_t> BlockEnds(const uint8_t* in, uint32_t size);
    // The first block, in[0, length) up to its flush mark, decoded alone into
    // out (most bytes at most); *size is what it gives, the size of every
    // block but the stream's last.
    bool FirstBlock(uint8_t* in, uint32_t length, uint8_t* out, uint32_t most, uint32_t* size);
    // Blocks side by side: block k is in[bounds[k], bounds[k + 1]) and gives
    // exactly blockSize bytes at out + k * blockSize, but for the last one
    // when endsStream: it ends the stream (no flush mark) and gives lastSize.
    bool DecodeRun(uint8_t* in, const std::vector<uint32_t>& bounds, bool endsStream,
                   uint32_t blockSize, uint32_t lastSize, uint8_t* out);

  private:
    // One block decoded alone into exactly `expect` bytes (any size up to it
    // when exact is false; *made tells); last: it ends the stream itself.
    bool DecodeBlock(size_t worker, const uint8_t* in, uint32_t length, bool last, uint8_t* out,
                     uint32_t expect, bool exact, uint32_t* made);
    // The decoders for the caller and each block worker.
    void Prepare(size_t workers);

    std::vector<void*> m_decompressors;  // one per worker, made when first needed
};

}  // namespace kelvra
