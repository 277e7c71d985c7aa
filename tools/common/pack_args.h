// Command-line parsing shared by kelvra-pack's commands: options with a value
// (-o OUT, --version N), switches (--as-game), and positional arguments; "--"
// ends the options so a file named "-x" can still be given.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pack {

class ParsedArgs {
  public:
    // valueOptions take the next argument (or "--opt=value"); switches take none;
    // repeatable options take a value and may be given any number of times.
    // Anything else starting with '-' is an unknown option.
    bool Parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
               const std::set<std::string>& switches, const std::set<std::string>& repeatable = {});
    const std::string& error() const { return m_error; }

    const std::vector<std::string>& positional() const { return m_positional; }
    bool Has(const std::string& option) const {
        return m_values.count(option) || m_switches.count(option);
    }
    std::string Value(const std::string& option, const std::string& fallback = std::string()) const;
    // Every value of a repeatable option, in the order given.
    std::vector<std::string> Values(const std::string& option) const;

  private:
    std::vector<std::string> m_positional;
    std::map<std::string, std::string> m_values;
    std::map<std::string, std::vector<std::string>> m_repeated;
    std::set<std::string> m_switches;
    std::string m_error;
};

// Whole-string decimal numbers; false on anything else (sign, spaces, overflow).
bool ParseU32(const std::string& text, uint32_t* out);

// The --version option: a game version the updater knows. An update brings
// 2 to 10 (package i brings i + 2); a game's own archive may be at 1 to 10.
// Returns false with a message when missing or out of range.
bool ParseVersion(const ParsedArgs& args, bool gameIndex, uint32_t* version, std::string* error);

// The --threads option's count: 1 to 256.
bool ParseThreads(const std::string& text, unsigned* threads);

// The --codepage option (default 936): a code page the converter knows.
bool ParseCodePage(const ParsedArgs& args, unsigned* codePage, std::string* error);

}  // namespace pack
