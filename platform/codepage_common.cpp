#include <cstdio>

#include "platform/codepage.h"

namespace platform {

bool IsLeadByte(unsigned char c, unsigned codePage) {
    switch (codePage) {
        case 932:  // Shift-JIS
            return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        case 936:  // GBK
        case 949:  // Unified Hangul
        case 950:  // Big5
            return c >= 0x81 && c <= 0xFE;
        default:
            return false;
    }
}

size_t CharLength(const char* p, const char* end, unsigned codePage) {
    if (p >= end) return 0;
    if (end - p >= 2 && IsLeadByte(static_cast<unsigned char>(*p), codePage)) return 2;
    return 1;
}

std::string Printable(const std::string& bytes, unsigned codePage) {
    std::string utf8;
    const bool converted = CodePageToUtf8(bytes, codePage, &utf8);
    const std::string& text = converted ? utf8 : bytes;
    std::string shown;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || (!converted && c >= 0x80)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace platform
