/*
 * Builds the path of Version.ini in an installation folder and turns the text of a version value
 * into an int. Text without leading digits gives 0.
 */
#include "update/version_file.h"

#include <climits>

#include "platform/paths.h"

namespace kelvra {

std::string VersionFilePath(const std::string& installDir) {
    return platform::JoinFolder(installDir, kVersionFileName);
}

int ParseVersionNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated in 64 bits and clamped, as atoi's out-of-range result is
    // otherwise undefined.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps value * 10 far below the 64-bit limit. The bound is
        // INT_MAX + 1, so that "-2147483648" still comes out as INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace kelvra
