// hold_file.exe PATH [MS]: stands in for a program that holds a game file open
// without sharing it (a virus scanner, a launcher). It opens PATH with no
// sharing, prints "held", and keeps it open
//  - with MS: until MS milliseconds after a temporary file ("*.tmp") appeared
//    beside PATH, i.e. while the updater is replacing it, then ends;
//  - without: until it is killed.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

bool TemporaryBeside(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA((folder + "\\*.tmp").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string path = argv[1];
    HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    if (argc < 3) {
        ::Sleep(INFINITE);
        return 0;
    }
    const size_t cut = path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
    while (!TemporaryBeside(folder)) ::Sleep(5);
    ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    ::CloseHandle(held);
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "released\n", 9, &written, nullptr);
    return 0;
}
