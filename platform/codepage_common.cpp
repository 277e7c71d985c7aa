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

}  // namespace platform
