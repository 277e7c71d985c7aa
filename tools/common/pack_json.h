// A small JSON writer for the commands' --json output and release.json: the
// document is built in order, with commas and escapes taken care of.
#pragma once

#include <cstdint>
#include <string>

namespace pack {

class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const std::string& key);
    JsonWriter& String(const std::string& utf8);
    // A path as kelvra-pack carries it (pack_path.h), written as UTF-8.
    JsonWriter& Path(const std::string& narrow);
    JsonWriter& Number(uint64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The document, with a line end.
    std::string Text() const { return m_text + "\n"; }

  private:
    void Separate();
    std::string m_text;
    bool m_needComma = false;
};

}  // namespace pack
