#include "tools/common/pack_json.h"

#include <cstdio>

#include "tools/common/pack_path.h"

namespace pack {

void JsonWriter::Separate() {
    if (m_needComma) m_text += ',';
    m_needComma = false;
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    m_text += '{';
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    m_text += '}';
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    m_text += '[';
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    m_text += ']';
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::Key(const std::string& key) {
    String(key);
    m_text += ':';
    m_needComma = false;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& utf8) {
    Separate();
    m_text += '"';
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            m_text += '\\';
            m_text += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            m_text += escaped;
        } else {
            m_text += static_cast<char>(c);
        }
    }
    m_text += '"';
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::Path(const std::string& narrow) {
    return String(NarrowToUtf8(narrow));
}

JsonWriter& JsonWriter::Number(uint64_t value) {
    Separate();
    m_text += std::to_string(value);
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    m_text += value ? "true" : "false";
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    m_text += "null";
    m_needComma = true;
    return *this;
}

}  // namespace pack
