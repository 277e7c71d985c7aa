#include "tools/release/pack_delta.h"

#include <zlib.h>

#include <vector>

#include "delta/delta_maker.h"
#include "platform/file.h"
#include "platform/mapped_file.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"

namespace pack {
namespace {

// Whether path deflated (raw deflate, level 9) comes to more than limit
// bytes; *seen gets how far the output got before the answer was known.
bool DeflatesAbove(const std::string& path, uint64_t limit, bool* above, uint64_t* seen,
                   std::string* error) {
    platform::File in;
    if (!in.Open(path, platform::kRead)) {
        *error = OsError(Shown(path), "cannot open", in.LastErrorCode());
        return false;
    }
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = Shown(path) + ": zlib cannot start a deflate stream";
        return false;
    }
    std::vector<unsigned char> input(1u << 20), output(1u << 20);
    uint64_t produced = 0;
    int flush = Z_NO_FLUSH;
    *above = false;
    while (flush != Z_FINISH && !*above) {
        const int64_t got = in.Read(input.data(), input.size());
        if (got < 0) {
            deflateEnd(&z);
            *error = OsError(Shown(path), "cannot read", in.LastErrorCode());
            return false;
        }
        flush = static_cast<size_t>(got) < input.size() ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(got);
        do {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            deflate(&z, flush);
            produced += output.size() - z.avail_out;
        } while (z.avail_out == 0);
        *above = produced > limit;
    }
    deflateEnd(&z);
    *seen = produced;
    return true;
}

}  // namespace

bool MakeLooseDelta(const std::string& oldPath, const std::string& newPath,
                    const std::string& outPath, LooseDelta* result, std::string* error,
                    CoreShare* cores) {
    *result = LooseDelta();
    platform::MappedFile from, to;
    if (!from.Open(oldPath)) {
        *error = OsError(Shown(oldPath), "cannot open", platform::LastError());
        return false;
    }
    if (!to.Open(newPath)) {
        *error = OsError(Shown(newPath), "cannot open", platform::LastError());
        return false;
    }
    delta::MakeOptions options;
    // A delta as large as the file itself is never the smaller one.
    options.giveUpAbove = to.Size();
    std::vector<uint8_t> bytes;
    bool above = false;
    {
        CoreShare::Held core(cores);
        const delta::MakeResult made = delta::MakeDelta(from, to, options, &bytes);
        if (made.status == delta::MakeStatus::kTooLarge) return true;
        if (made.status != delta::MakeStatus::kMade) {
            *error = Shown(newPath) + ": cannot make its delta: " + made.message;
            return false;
        }
        result->deltaBytes = bytes.size();
        if (!DeflatesAbove(newPath, bytes.size(), &above, &result->deflatedOver, error)) {
            return false;
        }
    }
    if (!above) return true;
    OutputFile out;
    if (!out.Open(outPath, error) || !out.Write(bytes.data(), bytes.size(), error) ||
        !out.Commit(error)) {
        return false;
    }
    result->made = true;
    return true;
}

}  // namespace pack
