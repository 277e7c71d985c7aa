#include "dataarchive/delete_list.h"

#include <algorithm>

namespace kelvra {

std::vector<std::string> ParseDeleteList(std::span<const uint8_t> text) {
    // Text-mode translation first: CR LF becomes LF, Ctrl-Z ends the file.
    std::string translated;
    translated.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = text[i];
        if (c == 0x1A) break;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        translated.push_back(static_cast<char>(c));
    }

    // Then line reads of at most 2047 bytes, each up to and with its LF.
    std::vector<std::string> paths;
    size_t pos = 0;
    while (pos < translated.size()) {
        size_t limit = std::min(translated.size(), pos + kDeleteListLineBuffer - 1);
        size_t end = pos;
        while (end < limit && translated[end] != '\n') ++end;
        size_t next = (end < limit) ? end + 1 : end;  // the LF belongs to this read
        std::string line = translated.substr(pos, end - pos);
        size_t cut = line.find_first_of(std::string("\t\0", 2));
        if (cut != std::string::npos) line.resize(cut);
        paths.push_back(std::move(line));
        pos = next;
    }
    return paths;
}

}  // namespace kelvra
