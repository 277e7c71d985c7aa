// The one check of names that the publisher's commands take from disk or give
// to disk: a name must reach a Windows installation folder as it stands, and be
// written in the code page the updater and the game read names in.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pack {

// Why one name (a single path component, UTF-8) cannot be used, or "" when it
// can; *converted gets its bytes in codePage. Refused: names the code page
// cannot hold, empty or longer than 255 bytes, holding < > : " / \ | ? * or a
// control character, Windows device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// with or without an extension), and names ending in a dot or space.
std::string NameProblem(const std::string& name, unsigned codePage, std::string* converted);

// Collects every bad name of a run, so one run reports them all, and finds
// names that differ only in letter case within one folder.
class NameCheck {
  public:
    explicit NameCheck(unsigned codePage) : m_codePage(codePage) {}

    // Checks name (UTF-8) as a child of folder (any key naming the folder);
    // shown is the path for messages. False when the name is bad (recorded
    // once). A subfolder may be checked again for each file below it: the
    // same name in the same folder is no clash then.
    bool Check(const std::string& folder, const std::string& name, const std::string& shown,
               std::string* converted, bool isFolder = false);
    void Add(const std::string& problem);

    bool ok() const { return m_problems.empty(); }
    const std::vector<std::string>& problems() const { return m_problems; }
    // "N problems:" and one indented line each.
    std::string Report() const;

  private:
    unsigned m_codePage;
    struct Seen {
        std::string converted;
        std::string shown;
        bool isFolder;
    };
    std::map<std::string, Seen> m_seen;  // folder + '\0' + folded name
    std::set<std::string> m_reported;
    std::vector<std::string> m_problems;
};

}  // namespace pack
