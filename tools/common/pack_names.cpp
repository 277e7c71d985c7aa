#include "tools/common/pack_names.h"

#include "platform/codepage.h"
#include "tools/common/pack_path.h"

namespace pack {
namespace {

constexpr size_t kMaxName = 255;

std::string Fold(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Windows opens the device whatever follows the first dot, and ignores spaces
// before it: "con.txt" and "Aux .log" are devices too.
bool IsDeviceName(const std::string& name) {
    std::string stem = Fold(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string NameProblem(const std::string& name, unsigned codePage, std::string* converted) {
    if (name.empty() || name == "." || name == "..") return "is not a name";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "holds a control character";
        if (std::string("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string::npos) {
            return std::string("holds '") + static_cast<char>(c) +
                   "', which Windows does not allow in names";
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        return "ends in a dot or a space, which Windows drops from names";
    }
    if (IsDeviceName(name)) return "is a Windows device name, not a file Windows can create";
    if (!platform::Utf8ToCodePage(name, codePage, converted)) {
        return "cannot be written in code page " + std::to_string(codePage) +
               (codePage == 936 ? " (GBK), which names are stored in unless --codepage gives "
                                  "another: the one the players' Windows uses"
                                : ", the code page --codepage gave");
    }
    if (converted->size() > kMaxName) {
        return "is " + std::to_string(converted->size()) + " bytes in code page " +
               std::to_string(codePage) + " (1 to 255 allowed)";
    }
    return std::string();
}

void NameCheck::Add(const std::string& problem) {
    if (m_reported.insert(problem).second) m_problems.push_back(problem);
}

bool NameCheck::Check(const std::string& folder, const std::string& name, const std::string& shown,
                      std::string* converted, bool isFolder) {
    std::string why = NameProblem(name, m_codePage, converted);
    if (!why.empty()) {
        Add(Shown(shown) + ": the name '" + ShownUtf8(name) + "' " + why);
        return false;
    }
    auto [it, fresh] =
        m_seen.emplace(folder + '\0' + Fold(*converted), Seen{*converted, shown, isFolder});
    if (!fresh && !(isFolder && it->second.isFolder && it->second.converted == *converted)) {
        Add(Shown(shown) +
            (it->second.converted == *converted
                 ? ": the same name as " + Shown(it->second.shown)
                 : ": differs from " + Shown(it->second.shown) +
                       " only in letter case, and Windows and the archive ignore case"));
        return false;
    }
    return true;
}

std::string NameCheck::Report() const {
    std::string text =
        std::to_string(m_problems.size()) + (m_problems.size() == 1 ? " problem:" : " problems:");
    for (const auto& p : m_problems) text += "\n  " + p;
    return text;
}

}  // namespace pack
