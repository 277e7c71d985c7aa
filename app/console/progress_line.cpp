/*
 * Builds the progress line's text and measures it in terminal columns rather than bytes.
 * StepDetail formats a step's figures, and ProgressLine joins them with the bar, counter and
 * status. CutToWidth then trims the result, decoding UTF-8 through NextCodePoint so that no
 * character is split. Nothing here keeps state between calls.
 */
#include "app/console/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace console {
namespace {

// The code point at text[i] and its length in bytes (a broken sequence: one byte).
unsigned NextCodePoint(const std::string& text, size_t i, size_t* length) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned c = byte(i);
    // The lead byte's high bits give the length: 0xE4 >> 4 is 0xE, so three bytes. A stray
    // continuation byte counts as one.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text must not be read past it.
    if (i + n > text.size()) n = 1;
    if (n == 1) {
        *length = 1;
        return c;
    }
    // Keeps the lead byte's payload bits, then each following byte adds six: E4 B8 AD gives 0x4,
    // 0x38 and 0x2D, together 0x4E2D.
    unsigned cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    *length = n;
    return cp;
}

bool IsWide(unsigned cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The format may use one or two double conversions; with one, b is ignored.
std::string Printf(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// done/total in one unit, the one that suits total.
std::string ByteCounts(uint64_t done, uint64_t total) {
    const double d = static_cast<double>(done), t = static_cast<double>(total);
    // The unit follows total alone, so it does not change while done grows: 512 MB of 2 GB shows
    // as 0.50/2.00 GB.
    if (total >= (1ull << 30)) return Printf("%.2f/%.2f GB", d / (1 << 30), t / (1 << 30));
    if (total >= (1ull << 20)) return Printf("%.1f/%.1f MB", d / (1 << 20), t / (1 << 20));
    // Rounded up, so a single byte shows as 1 KB and not 0.
    return Printf("%.0f/%.0f KB", std::ceil(d / 1024), std::ceil(t / 1024));
}

std::string ByteRate(double perSecond) {
    if (perSecond >= (1 << 20)) return Printf("%.1f MB/s", perSecond / (1 << 20));
    return Printf("%.0f KB/s", perSecond / 1024);
}

std::string Duration(double seconds) {
    // Rounding before splitting lets the carry through: 59.6 becomes 60 and prints as 1:00, not
    // 0:60.
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

std::string StepDetail(const kelvra::StepProgress& progress, double rate, double secondsLeft) {
    const bool merging = progress.phase == kelvra::StepPhase::kMerging;
    std::string text;
    if (merging) {
        text = "merging " + std::to_string(progress.done) + "/" + std::to_string(progress.total) +
               " files";
        if (rate >= 0) text += Printf(" %.0f files/s", rate);
    } else {
        text = ByteCounts(progress.done, progress.total);
        if (rate >= 0) text += " " + ByteRate(rate);
    }
    if (secondsLeft >= 0) text += " " + Duration(secondsLeft) + " left";
    return text;
}

int DisplayWidth(const std::string& text) {
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        width += IsWide(NextCodePoint(text, i, &n)) ? 2 : 1;
        i += n;
    }
    return width;
}

std::string CutToWidth(const std::string& text, int columns) {
    int width = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = 1;
        int w = IsWide(NextCodePoint(text, i, &n)) ? 2 : 1;
        // A wide character that would straddle the limit is left out whole, so the result may be
        // one column short.
        if (width + w > columns) break;
        width += w;
        i += n;
    }
    return text.substr(0, i);
}

std::string ProgressLine(int low, int high, int pos, const std::string& counter,
                         const std::string& status, int columns, const std::string& detail) {
    const int barWidth = std::clamp(columns / 3, 10, 40);
    // An empty or reversed range counts as one, which keeps the division below from dividing by
    // zero.
    const int span = high > low ? high - low : 1;
    // Multiplied before dividing to keep the fraction: 80 columns give a bar of 26, and position 3
    // of 0 to 9 fills 78 / 9 = 8.
    const int filled = std::clamp((pos - low) * barWidth / span, 0, barWidth);
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(barWidth - filled), '.') + "]";
    // The cut takes from the right, so on a narrow terminal the status goes first and the bar
    // last.
    if (!counter.empty()) line += " " + counter;
    if (!detail.empty()) line += " " + detail;
    if (!status.empty()) line += " " + status;
    // One column spare: a line that fills the terminal exactly makes some wrap.
    return CutToWidth(line, columns - 1);
}

}  // namespace console
