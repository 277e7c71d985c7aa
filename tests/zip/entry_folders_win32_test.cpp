// Windows: a folder link inside the game folder (a junction; under Wine a Unix
// symbolic link, which Wine shows as a reparse point) is not entered.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

namespace fs = std::filesystem;
using kelvra::CZipPackage;

bool RunAndWait(const std::string& program, std::string commandLine) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(program.empty() ? nullptr : program.c_str(), commandLine.data(), nullptr,
                          nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // A Unix program started by Wine has no handle to wait on (the wait fails at
    // once): the caller waits for the result to show.
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

using UnixName = char*(CDECL*)(LPCWSTR);

// Wine's own function that names a Windows path as a Unix one; null on Windows.
UnixName WineUnixName() {
    // Through a plain function pointer type: FARPROC takes no arguments.
    return reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}

std::string UnixPath(UnixName unixName, const std::string& path) {
    char* name = unixName(fs::path(path).wstring().c_str());
    if (!name) return std::string();
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

bool IsFolderLink(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Waits until the link at path is there (or gone), for at most ten seconds.
bool AwaitLink(const std::string& path, bool present) {
    for (int i = 0; i < 1000; ++i) {
        if (IsFolderLink(path) == present) return true;
        ::Sleep(10);
    }
    return false;
}

// Folder links made for one test and removed after it (the scratch folder's
// removal cannot take them): under Wine Unix symbolic links, made and removed
// by Unix programs (Wine runs them); on Windows junctions.
class FolderLinks {
  public:
    ~FolderLinks() {
        for (const std::string& link : m_links) {
            if (UnixName unixName = WineUnixName()) {
                RunAndWait("Z:\\bin\\rm", "/bin/rm " + UnixPath(unixName, link));
                AwaitLink(link, false);
            } else {
                ::RemoveDirectoryA(link.c_str());
            }
        }
    }
    bool Make(const std::string& link, const std::string& target) {
        m_links.push_back(link);
        if (UnixName unixName = WineUnixName()) {
            const std::string parent = UnixPath(unixName, fs::path(link).parent_path().string());
            RunAndWait("Z:\\bin\\ln", "/bin/ln -s " + UnixPath(unixName, target) + " " + parent +
                                          "/" + fs::path(link).filename().string());
        } else {
            RunAndWait("", "cmd.exe /c mklink /J \"" + link + "\" \"" + target + "\"");
        }
        return AwaitLink(link, true);
    }

  private:
    std::vector<std::string> m_links;
};

TEST(EntryFoldersWin32Test, FolderLinksInsideTheGameFolderAreNotEntered) {
    testsupport::ScratchFolder dir;
    const std::string game = dir.File("game");
    const std::string outside = dir.File("outside");
    fs::create_directories(game + "\\a");
    fs::create_directories(outside);
    FolderLinks links;
    ASSERT_TRUE(links.Make(game + "\\sub", outside));
    ASSERT_TRUE(links.Make(game + "\\a\\sub", outside));
    const char* names[] = {"sub\\x.txt", "sub\\", "sub\\deeper\\x.txt", "a\\sub\\x.txt", "a/sub/"};
    const std::string archive = dir.File("p.zip");
    for (const char* name : names) {
        const bool folder = std::string(name).back() == '\\' || std::string(name).back() == '/';
        const ziptest::Bytes bytes = ziptest::BuildZip({{.name = name,
                                                         .data = folder ? "" : "escaped",
                                                         .externalAttr = folder ? 0x11u : 0x20u}});
        testsupport::WriteFile(archive, bytes);
        CZipPackage zip;
        zip.Open(archive, 0, bytes.size(), kelvra::kOpenExisting, 0);
        EXPECT_FALSE(zip.ExtractEntry(0, game, true, nullptr, nullptr, nullptr, 65535)) << name;
        zip.Close(true);
        EXPECT_TRUE(testsupport::ListFolder(outside).empty()) << name;
        // The read-only attribute of the folder entry did not reach the target.
        EXPECT_EQ(::GetFileAttributesA(outside.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << name;
    }
    // A real folder beside the links still takes its files.
    const ziptest::Bytes bytes = ziptest::BuildZip({{.name = "a\\real\\x.txt", .data = "x"}});
    testsupport::WriteFile(archive, bytes);
    CZipPackage zip;
    zip.Open(archive, 0, bytes.size(), kelvra::kOpenExisting, 0);
    EXPECT_TRUE(zip.ExtractEntry(0, game, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(game + "\\a\\real\\x.txt"), "x");
}

// The folders an entry went through stay held for the next entry of the
// package, which walks only the rest of its path. Package: a\b\one.txt,
// a\b\two.txt, a\b\c\three.txt; the first entry is extracted.
struct WalkedPackage {
    testsupport::ScratchFolder dir;
    const std::string game = dir.File("game");
    const std::string outside = dir.File("outside");
    const std::string walked = game + "\\a\\b";
    CZipPackage zip;

    void ExtractFirst() {
        fs::create_directories(game);
        fs::create_directories(outside);
        const ziptest::Bytes bytes =
            ziptest::BuildZip({{.name = "a\\b\\one.txt", .data = "1"},
                               {.name = "a\\b\\two.txt", .data = "2"},
                               {.name = "a\\b\\c\\three.txt", .data = "3"}});
        const std::string archive = dir.File("p.zip");
        testsupport::WriteFile(archive, bytes);
        zip.Open(archive, 0, bytes.size(), kelvra::kOpenExisting, 0);
        ASSERT_TRUE(zip.ExtractEntry(0, game, true, nullptr, nullptr, nullptr, 65535));
    }
    bool Extract(uint16_t index) {
        return zip.ExtractEntry(index, game, true, nullptr, nullptr, nullptr, 65535);
    }
};

// A link made meanwhile in a held folder is found by the next entry's walk.
TEST(EntryFoldersWin32Test, ALinkMadeBetweenEntriesInAFolderAnEarlierEntryWalkedIsNotEntered) {
    WalkedPackage p;
    ASSERT_NO_FATAL_FAILURE(p.ExtractFirst());
    FolderLinks links;
    ASSERT_TRUE(links.Make(p.walked + "\\c", p.outside));
    EXPECT_TRUE(p.Extract(1));
    EXPECT_FALSE(p.Extract(2));
    p.zip.Close(false);
    EXPECT_TRUE(testsupport::ListFolder(p.outside).empty());
    EXPECT_EQ(testsupport::ReadFile(p.walked + "\\two.txt"), "2");
}

// Windows refuses to rename a held folder away; Wine renames it all the same,
// and then the link put in its place is found as a new walk would find it.
TEST(EntryFoldersWin32Test, AHeldFolderSwappedForALinkBetweenEntriesIsNotEntered) {
    WalkedPackage p;
    ASSERT_NO_FATAL_FAILURE(p.ExtractFirst());
    const std::string moved = p.walked + ".moved";
    const bool renamed = ::MoveFileA(p.walked.c_str(), moved.c_str()) != 0;
    FolderLinks links;
    if (renamed) {
        ASSERT_TRUE(links.Make(p.walked, p.outside));
    }
    EXPECT_EQ(p.Extract(1), !renamed);
    EXPECT_EQ(p.Extract(2), !renamed);
    p.zip.Close(false);
    EXPECT_TRUE(testsupport::ListFolder(p.outside).empty());
    if (!renamed) {
        EXPECT_EQ(testsupport::ReadFile(p.walked + "\\c\\three.txt"), "3");
        // Closing the package lets go of the folders.
        EXPECT_TRUE(::MoveFileA(p.walked.c_str(), moved.c_str()));
    }
}

}  // namespace
