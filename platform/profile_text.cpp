#include "platform/profile_text.h"

#include <vector>

#include "platform/file.h"

namespace platform {
namespace {

struct Line {
    size_t begin = 0;  // offset of the line in the text
    size_t end = 0;    // offset after its content (before \r\n or \n)
    size_t next = 0;   // offset of the following line
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        size_t nl = text.find('\n', pos);
        line.next = nl == std::string::npos ? text.size() : nl + 1;
        line.end = nl == std::string::npos ? text.size() : nl;
        if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The section name of a "[name]" line, or false.
bool SectionName(const std::string& content, std::string* name) {
    std::string t = Trim(content);
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// The key and raw value of a "key=value" line, or false.
bool KeyValue(const std::string& content, std::string* key, std::string* value) {
    size_t eq = content.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(content.substr(0, eq));
    *value = Trim(content.substr(eq + 1));
    return true;
}

// Where a key sits in the text: its line, or the place to add it.
struct KeyPlace {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;
    size_t insertAt = 0;  // after the section's last non-blank line
    std::string value;
};

KeyPlace FindKey(const std::string& text, const std::vector<Line>& lines,
                 const std::string& section, const std::string& key) {
    KeyPlace place;
    std::string wantSection = Trim(section), wantKey = Trim(key);
    bool inSection = false;
    for (const Line& line : lines) {
        std::string content = text.substr(line.begin, line.end - line.begin);
        std::string name;
        if (SectionName(content, &name)) {
            if (inSection) break;  // the first matching section ends here
            if (EqualNoCase(name, wantSection)) {
                inSection = true;
                place.sectionFound = true;
                place.insertAt = line.next;
            }
            continue;
        }
        if (!inSection) continue;
        if (!Trim(content).empty()) place.insertAt = line.next;
        std::string k, v;
        if (KeyValue(content, &k, &v) && EqualNoCase(k, wantKey)) {
            place.keyFound = true;
            place.keyLine = line;
            place.value = v;
            break;
        }
    }
    return place;
}

std::string StripQuotes(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// A UTF-8 byte-order mark in front of the first line is not part of it.
size_t BomLength(const std::string& text) {
    return StartsWithUtf8Bom(text) ? 3 : 0;
}

}  // namespace

bool StartsWithUtf8Bom(const std::string& text) {
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

bool ReadProfileFile(const std::string& path, std::string* text, bool* missing) {
    *missing = false;
    File f;
    if (!f.Open(path, kRead | kPatient)) {
        *missing = IsNotFoundError(f.LastErrorCode());
        return false;
    }
    int64_t length = f.Length();
    if (length < 0) return false;
    text->assign(static_cast<size_t>(length), '\0');
    int64_t got = f.Read(text->data(), text->size());
    if (got < 0) return false;
    text->resize(static_cast<size_t>(got));
    return true;
}

std::string ProfileValue(const std::string& text, const std::string& section,
                         const std::string& key, size_t maxChars) {
    const std::string body = text.substr(BomLength(text));
    KeyPlace place = FindKey(body, SplitLines(body), section, key);
    if (!place.keyFound) return std::string();
    std::string value = StripQuotes(place.value);
    if (value.size() > maxChars) value.resize(maxChars);
    return value;
}

std::string ProfileWithValue(const std::string& text, const std::string& section,
                             const std::string& key, const std::string& value,
                             const char* lineEnd) {
    const size_t bom = BomLength(text);
    const std::string body = text.substr(bom);
    // New lines follow the file's own line ends (Windows tools write \r\n).
    const char* eol = body.find("\r\n") != std::string::npos ? "\r\n"
                      : body.find('\n') != std::string::npos ? "\n"
                                                             : lineEnd;
    std::vector<Line> lines = SplitLines(body);
    KeyPlace place = FindKey(body, lines, section, key);
    std::string entry = Trim(key) + "=" + value;

    std::string out;
    if (place.keyFound) {
        out = body.substr(0, place.keyLine.begin) + entry + body.substr(place.keyLine.end);
    } else if (place.sectionFound) {
        std::string head = body.substr(0, place.insertAt);
        // The section's last line may be the file's last, without a line end.
        if (!head.empty() && head.back() != '\n') head += eol;
        out = head + entry + eol + body.substr(place.insertAt);
    } else {
        out = body;
        if (!out.empty() && out.back() != '\n') out += eol;
        out += "[" + Trim(section) + "]" + eol + entry + eol;
    }
    out.insert(0, text.substr(0, bom));
    return out;
}

}  // namespace platform
