// The POSIX INI reader and writer on hostile files. The input holds the file,
// then a section, two keys and a value, separated by the part marker. Reading
// never crashes and returns at most the asked number of bytes; a write of a
// plain key and value reads back as written and leaves another key's value as
// it was.
#include <cstdint>
#include <string>

#include "fuzz/archive_oracle.h"
#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

namespace {

// A name or value that every INI reader keeps as it is: letters, digits,
// dot, minus and underscore.
bool Plain(std::string_view text, size_t max) {
    if (text.empty() || text.size() > max) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    scratch.Reset();
    std::vector<std::string_view> parts = fuzz::SplitParts(data, size);
    parts.resize(5);
    const std::string path = scratch.Path("Version.ini");
    scratch.Write("Version.ini", parts[0]);
    const std::string section(parts[1]), key(parts[2]), other(parts[3]), value(parts[4]);

    for (size_t max : {size_t{0}, size_t{1}, size_t{255}}) {
        FUZZ_CHECK(platform::ReadProfileString(path, section, key, max).size() <= max);
    }
    const std::string otherBefore = platform::ReadProfileString(path, section, other);
    const std::string sectionOther = platform::ReadProfileString(path, "Other", key);

    if (!Plain(section, 64) || !Plain(key, 64) || !Plain(other, 64) || !Plain(value, 255)) {
        return 0;
    }
    FUZZ_CHECK(platform::WriteProfileString(path, section, key, value));
    FUZZ_CHECK(platform::ReadProfileString(path, section, key) == value);
    if (fuzz::FoldPath(other) != fuzz::FoldPath(key)) {
        FUZZ_CHECK(platform::ReadProfileString(path, section, other) == otherBefore);
    }
    if (fuzz::FoldPath(section) != "other") {
        FUZZ_CHECK(platform::ReadProfileString(path, "Other", key) == sectionOther);
    }
    return 0;
}
