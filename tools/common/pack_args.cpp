#include "tools/common/pack_args.h"

#include "platform/codepage.h"

namespace pack {

bool ParsedArgs::Parse(const std::vector<std::string>& args,
                       const std::set<std::string>& valueOptions,
                       const std::set<std::string>& switches,
                       const std::set<std::string>& repeatable) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            m_positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool inlineValue = false;
        size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        if (valueOptions.count(name) || repeatable.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    m_error = "option " + name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            if (repeatable.count(name)) {
                m_repeated[name].push_back(value);
                continue;
            }
            if (m_values.count(name)) {
                m_error = "option " + name + " given twice";
                return false;
            }
            m_values[name] = value;
        } else if (switches.count(name) && !inlineValue) {
            m_switches.insert(name);
        } else {
            m_error = "unknown option '" + a + "'";
            return false;
        }
    }
    return true;
}

std::vector<std::string> ParsedArgs::Values(const std::string& option) const {
    auto it = m_repeated.find(option);
    return it == m_repeated.end() ? std::vector<std::string>() : it->second;
}

std::string ParsedArgs::Value(const std::string& option, const std::string& fallback) const {
    auto it = m_values.find(option);
    return it == m_values.end() ? fallback : it->second;
}

bool ParseU32(const std::string& text, uint32_t* out) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool ParseVersion(const ParsedArgs& args, bool gameIndex, uint32_t* version, std::string* error) {
    if (!args.Has("--version")) {
        *error = "no version given (--version N)";
        return false;
    }
    const std::string text = args.Value("--version");
    if (!ParseU32(text, version)) {
        *error = "--version '" + text + "' is not a number";
        return false;
    }
    const uint32_t lowest = gameIndex ? 1 : 2;
    if (*version < lowest || *version > 10) {
        *error = "--version " + text + " is outside " + std::to_string(lowest) + " to 10" +
                 (gameIndex ? "" : " (an update brings 2 to 10: package i brings i + 2)");
        return false;
    }
    return true;
}

bool ParseThreads(const std::string& text, unsigned* threads) {
    uint32_t n = 0;
    if (!ParseU32(text, &n) || n < 1 || n > 256) return false;
    *threads = n;
    return true;
}

bool ParseCodePage(const ParsedArgs& args, unsigned* codePage, std::string* error) {
    uint32_t cp = 936;
    if (args.Has("--codepage")) {
        std::string text = args.Value("--codepage");
        std::string probe;
        if (!ParseU32(text, &cp) || cp == 0 || !platform::Utf8ToCodePage("a", cp, &probe)) {
            *error = "--codepage '" + text +
                     "' is not a code page this system can convert to (936 is GBK)";
            return false;
        }
    }
    *codePage = cp;
    return true;
}

}  // namespace pack
