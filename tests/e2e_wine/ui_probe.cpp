// ui_probe.exe: reads what the user of the updater sees and presses what the
// user would press, for the tests under Wine. It finds the updater's dialog
// (caption "Kelvra Updater", with the status line 1002), the message boxes
// and the folder browser among the top-level windows, prints their texts as
// UTF-8 lines "key=value", and clicks their buttons.
//
//   ui_probe dialog [SECONDS]               wait for the dialog; print its state, its
//                                           place (rect=left,top,width,height) and the
//                                           screen's work area (workarea=, the same form)
//   ui_probe wait-status TEXT [SECONDS]     wait until the status line contains TEXT
//   ui_probe wait-progress POS [SECONDS]    wait until the progress bar is at POS or beyond
//   ui_probe wait-counter TEXT [SECONDS] [--freeze] [--or-later]
//                                           wait until the step counter reads TEXT; with
//                                           --freeze, hold the updater's worker right there
//                                           (at a moment the dialog still answers) and print
//                                           the state read while it is held;
//                                           with --or-later, a later step counts too (short
//                                           steps pass between two looks)
//   ui_probe thaw                           let the held worker go on
//   ui_probe samples COUNT MS               read the counter and the bar COUNT times, MS
//                                           apart: lines "sample=COUNTER,POS,HIGH"
//   ui_probe message [SECONDS] [--press]    wait for a message box; print it and its rect;
//                                           press OK until the box is gone (exit 1 when
//                                           it stays)
//   ui_probe browser [SECONDS] [--cancel | --choose PATH]
//                                           wait for the folder browser; cancel it or pick PATH
//   ui_probe cancel [--held]                press the dialog's Cancel button; with --held
//                                           (the worker held), return once the dialog has
//                                           taken it in: exit 0 when the dialog is still
//                                           open then, 1 when it is not
//   ui_probe close                          close the dialog from its title bar (WM_CLOSE)
//   ui_probe key return|escape              press a key in the dialog (on the focused control)
//   ui_probe gone [SECONDS]                 wait until no dialog and no message box is left
//   ui_probe window CLASS TITLE             exit 0 when such a top-level window exists
//
// Exit status: 0 done, 1 timed out or not found, 2 usage.
#include <windows.h>
// These need <windows.h> first.
#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kStatusId = 1002;
constexpr int kCounterId = 1001;
constexpr int kProgressId = 1000;

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Raw bytes to stdout: the C runtime's text mode would turn \n into \r\n.
void Print(const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
}

// The text of another process's window as the system keeps it: no message
// reaches the window's thread, so a busy or held updater is still found and
// read.
std::wstring WindowText(HWND hwnd) {
    wchar_t buffer[1024] = {};
    ::GetWindowTextW(hwnd, buffer, 1024);
    return buffer;
}

std::wstring ClassName(HWND hwnd) {
    wchar_t buffer[256] = {};
    ::GetClassNameW(hwnd, buffer, 256);
    return buffer;
}

HWND FindChildOfClass(HWND parent, const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        HWND found;
    } search = {className, nullptr};
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (::lstrcmpiW(ClassName(child).c_str(), s->className) == 0) s->found = child;
            return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool HasChildOfClass(HWND parent, const wchar_t* className) {
    return FindChildOfClass(parent, className) != nullptr;
}

std::vector<HWND> TopLevelDialogs() {
    std::vector<HWND> found;
    ::EnumWindows(
        [](HWND hwnd, LPARAM p) -> BOOL {
            if (::IsWindowVisible(hwnd) && ClassName(hwnd) == L"#32770")
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND FindUpdaterDialog() {
    for (HWND hwnd : TopLevelDialogs()) {
        if (::GetDlgItem(hwnd, kStatusId) != nullptr && WindowText(hwnd) == L"Kelvra Updater")
            return hwnd;
    }
    return nullptr;
}

HWND FindBrowser() {
    for (HWND hwnd : TopLevelDialogs()) {
        if (HasChildOfClass(hwnd, L"SysTreeView32")) return hwnd;
    }
    return nullptr;
}

HWND FindMessageBox() {
    for (HWND hwnd : TopLevelDialogs()) {
        if (::GetDlgItem(hwnd, kStatusId) != nullptr || HasChildOfClass(hwnd, L"SysTreeView32"))
            continue;
        if (::GetDlgItem(hwnd, IDOK) != nullptr || ::GetDlgItem(hwnd, IDCANCEL) != nullptr)
            return hwnd;
    }
    return nullptr;
}

// The message text: the static controls that are not the icon.
std::wstring MessageText(HWND box) {
    std::wstring text;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM p) -> BOOL {
            if (::lstrcmpiW(ClassName(child).c_str(), L"Static") != 0) return TRUE;
            if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return TRUE;
            std::wstring t = WindowText(child);
            auto* out = reinterpret_cast<std::wstring*>(p);
            if (!t.empty()) *out += (out->empty() ? L"" : L"\n") + t;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

template <typename Find>
// pauseMs: how often to look; a look that is to hold the worker right after
// what it waits for looks often, or a short step is over before the hold.
HWND WaitFor(Find find, double seconds, DWORD pauseMs = 100) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if (HWND hwnd = find()) return hwnd;
        if (::GetTickCount64() >= deadline) return nullptr;
        ::Sleep(pauseMs);
    }
}

// The message box, looked for every 10 ms without loading Wine's server: a
// whole look (FindMessageBox) asks it some forty questions, a look every 10
// ms took a tenth of the machine while the updater was timed, and each of
// its own requests waited behind them. A box over the updater's dialog
// disables the dialog, which one question tells; the whole look runs then,
// while no dialog is known (the updater starting, a box before its dialog),
// and every 200 ms besides, for a box that no dialog owns.
HWND WaitForMessageBox(double seconds) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    HWND dialog = nullptr;
    ULONGLONG nextWholeLook = 0;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (dialog == nullptr || !::IsWindowEnabled(dialog) || now >= nextWholeLook) {
            if (HWND box = FindMessageBox()) return box;
            dialog = FindUpdaterDialog();
            nextWholeLook = now + 200;
        }
        if (now >= deadline) return nullptr;
        ::Sleep(10);
    }
}

struct DialogState {
    std::wstring status, counter, cancel;
    int pos = 0, low = 0, high = 0;
    RECT rect = {}, workArea = {};
};

std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
}

DialogState ReadDialog(HWND dialog) {
    DialogState s;
    s.status = WindowText(::GetDlgItem(dialog, kStatusId));
    s.counter = WindowText(::GetDlgItem(dialog, kCounterId));
    s.cancel = WindowText(::GetDlgItem(dialog, IDCANCEL));
    HWND bar = ::GetDlgItem(dialog, kProgressId);
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
    s.pos = static_cast<int>(r);
    ::SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, 5000, &r);
    s.low = static_cast<int>(r);
    ::SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &r);
    s.high = static_cast<int>(r);
    ::GetWindowRect(dialog, &s.rect);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &s.workArea, 0);
    return s;
}

void PrintDialog(const DialogState& s) {
    Print("status=" + Utf8(s.status) + "\ncounter=" + Utf8(s.counter) +
          "\nprogress=" + std::to_string(s.pos) + "\n" + "range=" + std::to_string(s.low) + ".." +
          std::to_string(s.high) + "\ncancel=" + Utf8(s.cancel) + "\nrect=" + RectText(s.rect) +
          "\nworkarea=" + RectText(s.workArea) + "\n");
}

void Click(HWND dialog, int id) {
    // Posted: the handler may take a while (Cancel waits for the worker), and
    // the probe must not hang on it.
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// Presses OK until the box is gone (false when it is still there after
// `seconds`): a press posted while Wine is still making the box is lost, and
// the run would wait for its OK forever. The box is found within 10 ms of
// its making, so the first press is often lost: the next one follows soon,
// or every timed run that lost one would count a long pause.
bool PressUntilGone(HWND box, double seconds) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if (::IsWindowVisible(box)) Click(box, IDOK);
        for (int i = 0; i < 5; ++i) {
            if (!::IsWindow(box)) return true;
            ::Sleep(10);
        }
        if (::GetTickCount64() >= deadline) return false;
    }
}

double Seconds(int argc, char** argv, int index, double fallback) {
    return index < argc && argv[index][0] != '-' ? std::atof(argv[index]) : fallback;
}

bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

const char* FlagValue(int argc, char** argv, const char* flag) {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return argv[i + 1];
    return nullptr;
}

// Memory in another process, for messages that pass pointers.
class CRemoteMemory {
  public:
    CRemoteMemory(HANDLE process, size_t size)
        : m_process(process),
          m_address(
              ::VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~CRemoteMemory() {
        if (m_address != nullptr) ::VirtualFreeEx(m_process, m_address, 0, MEM_RELEASE);
    }
    CRemoteMemory(const CRemoteMemory&) = delete;
    CRemoteMemory& operator=(const CRemoteMemory&) = delete;
    void* Get() const { return m_address; }
    bool Write(const void* data, size_t size, size_t offset = 0) const {
        return ::WriteProcessMemory(m_process, static_cast<char*>(m_address) + offset, data, size,
                                    nullptr);
    }
    bool Read(void* data, size_t size, size_t offset = 0) const {
        return ::ReadProcessMemory(m_process, static_cast<char*>(m_address) + offset, data, size,
                                   nullptr);
    }

  private:
    HANDLE m_process;
    void* m_address;
};

// The text of the folder browser's selected tree item.
std::wstring SelectedFolderName(HANDLE process, HWND tree) {
    auto item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (item == nullptr) return std::wstring();
    constexpr size_t kChars = 260;
    CRemoteMemory remote(process, sizeof(TVITEMW) + kChars * sizeof(wchar_t));
    if (remote.Get() == nullptr) return std::wstring();
    TVITEMW query = {};
    query.mask = TVIF_TEXT;
    query.hItem = item;
    query.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote.Get()) + sizeof(TVITEMW));
    query.cchTextMax = kChars;
    wchar_t text[kChars] = {};
    if (!remote.Write(&query, sizeof query) ||
        !::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.Get())) ||
        !remote.Read(text, sizeof text - sizeof(wchar_t), sizeof(TVITEMW))) {
        return std::wstring();
    }
    return text;
}

// Selects path in the folder browser of another process and presses OK. The
// browser takes the path by pointer, so it is placed in that process's memory;
// a browser still filling its tree may drop the selection, so it is asked
// again until the tree shows the folder, for up to the probe's seconds. Each
// ask starts the tree's walk down the path anew: on a machine busy with other
// tests a walk through a folder of hundreds of entries took longer than the
// 300 ms between asks, and asks at that pace never let one finish. So the
// selection is watched for twice as long after each ask as after the one
// before (up to 5 s), and the first ask that gets through is kept.
bool ChooseInBrowser(HWND browser, const std::string& path, double seconds) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(browser, &pid);
    HANDLE process =
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) return false;
    const std::wstring wide = Wide(path);
    const std::wstring leaf = wide.substr(wide.find_last_of(L"\\/") + 1);
    bool chosen = false;
    std::wstring selected;  // the tree's selection as last seen
    {
        CRemoteMemory remotePath(process, (wide.size() + 1) * sizeof(wchar_t));
        HWND tree = FindChildOfClass(browser, L"SysTreeView32");
        if (remotePath.Get() != nullptr && tree != nullptr &&
            remotePath.Write(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t))) {
            const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
            ULONGLONG watch = 300;
            while (!chosen && ::GetTickCount64() < until) {
                ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE,
                               reinterpret_cast<LPARAM>(remotePath.Get()));
                const ULONGLONG next = std::min(::GetTickCount64() + watch, until);
                do {
                    ::Sleep(100);
                    selected = SelectedFolderName(process, tree);
                    chosen = ::lstrcmpiW(selected.c_str(), leaf.c_str()) == 0;
                } while (!chosen && ::GetTickCount64() < next);
                watch = std::min<ULONGLONG>(watch * 2, 5000);
            }
        }
    }
    ::CloseHandle(process);
    if (chosen) {
        Click(browser, IDOK);
    } else {
        Print("selected=" + Utf8(selected) + "\n");  // where the tree stopped, for the failure
    }
    return chosen;
}

// Suspends (or resumes) every thread of the dialog's process but the dialog's
// own: the worker stops where it is while the window stays responsive. The
// tests use it to press Cancel at a known point of a step, whatever the
// speed of the disk.
bool HoldWorker(HWND dialog, bool hold) {
    DWORD pid = 0;
    const DWORD uiThread = ::GetWindowThreadProcessId(dialog, &pid);
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    int changed = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid || entry.th32ThreadID == uiThread) continue;
        HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        DWORD r = hold ? ::SuspendThread(thread) : ::ResumeThread(thread);
        if (r != static_cast<DWORD>(-1)) ++changed;
        ::CloseHandle(thread);
    }
    ::CloseHandle(snapshot);
    return changed > 0;
}

// True when the dialog's thread serves a message within the time given: a
// thread held inside a lock that the dialog's thread needs (the system's
// heap, its window list) leaves the dialog unable to answer.
bool Answers(HWND dialog, UINT milliseconds) {
    DWORD_PTR unused = 0;
    return ::SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, milliseconds, &unused) != 0;
}

// Holds the worker at a moment the dialog still answers: a hold that caught
// it inside such a lock is let go and taken again a moment later.
bool HoldWorkerWhereDialogAnswers(HWND dialog, double seconds) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if (!HoldWorker(dialog, true)) return false;
        if (Answers(dialog, 10000)) return true;
        HoldWorker(dialog, false);
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(20);
    }
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: ui_probe "
        "dialog|wait-status|wait-progress|wait-counter|samples|message|browser|cancel|close|gone|"
        "window ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];

    if (command == "dialog") {
        HWND dialog = WaitFor(FindUpdaterDialog, Seconds(argc, argv, 2, 30));
        if (dialog == nullptr) return 1;
        PrintDialog(ReadDialog(dialog));
        return 0;
    }
    if (command == "wait-status" || command == "wait-progress" || command == "wait-counter") {
        if (argc < 3) return Usage();
        const std::string wanted = argv[2];
        const std::wstring wantedText = Wide(wanted);
        const int wantedPos = std::atoi(argv[2]);
        const bool orLater = HasFlag(argc, argv, "--or-later");
        DialogState last;
        HWND dialog = WaitFor(
            [&]() -> HWND {
                HWND d = FindUpdaterDialog();
                if (d == nullptr) return nullptr;
                last = ReadDialog(d);
                bool done = command == "wait-status"
                                ? last.status.find(wantedText) != std::wstring::npos
                            : command == "wait-counter"
                                ? last.counter == wantedText ||
                                      (orLater && _wtoi(last.counter.c_str()) > wantedPos)
                                : last.pos >= wantedPos;
                return done ? d : nullptr;
            },
            Seconds(argc, argv, 3, 60), HasFlag(argc, argv, "--freeze") ? 1 : 100);
        if (dialog != nullptr && HasFlag(argc, argv, "--freeze")) {
            if (!HoldWorkerWhereDialogAnswers(dialog, 60)) return 1;
            last = ReadDialog(dialog);
        }
        PrintDialog(last);
        return dialog != nullptr ? 0 : 1;
    }
    if (command == "samples") {
        if (argc < 4) return Usage();
        const int count = std::atoi(argv[2]);
        const DWORD interval = static_cast<DWORD>(std::atoi(argv[3]));
        for (int i = 0; i < count; ++i) {
            if (i > 0) ::Sleep(interval);
            HWND dialog = FindUpdaterDialog();
            if (dialog == nullptr) return 1;
            const DialogState s = ReadDialog(dialog);
            Print("sample=" + Utf8(s.counter) + "," + std::to_string(s.pos) + "," +
                  std::to_string(s.high) + "\n");
        }
        return 0;
    }
    if (command == "message") {
        // Looked for often: the bench times a run up to its message, and a
        // coarse look would add up to one pause to every figure.
        HWND box = WaitForMessageBox(Seconds(argc, argv, 2, 30));
        if (box == nullptr) return 1;
        HWND owner = ::GetWindow(box, GW_OWNER);
        std::string ownerName = owner == nullptr               ? "none"
                                : owner == FindUpdaterDialog() ? "dialog"
                                                               : "other";
        RECT rect = {};
        ::GetWindowRect(box, &rect);
        Print("caption=" + Utf8(WindowText(box)) + "\ntext=" + Utf8(MessageText(box)) +
              "\nowner=" + ownerName + "\nrect=" + RectText(rect) + "\n");
        if (HasFlag(argc, argv, "--press") && !PressUntilGone(box, 30)) return 1;
        return 0;
    }
    if (command == "browser") {
        const double seconds = Seconds(argc, argv, 2, 30);
        HWND browser = WaitFor(FindBrowser, seconds);
        if (browser == nullptr) return 1;
        HWND owner = ::GetWindow(browser, GW_OWNER);
        Print(std::string("owner=") +
              (owner != nullptr && owner == FindUpdaterDialog() ? "dialog" : "other") + "\n");
        if (const char* path = FlagValue(argc, argv, "--choose"))
            return ChooseInBrowser(browser, path, seconds) ? 0 : 1;
        if (HasFlag(argc, argv, "--cancel")) Click(browser, IDCANCEL);
        return 0;
    }
    if (command == "cancel" || command == "close") {
        HWND dialog = FindUpdaterDialog();
        if (dialog == nullptr) return 1;
        if (command == "cancel" && HasFlag(argc, argv, "--held")) {
            // The Cancel is sent, then an empty message: a thread serves the
            // messages sent to it in order, and the Cancel's handler serves
            // them while it waits for the worker, so the empty one is
            // answered once the handler is under way.
            ::SendNotifyMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDCANCEL)));
            if (!Answers(dialog, 60000)) return 1;
            return ::IsWindow(dialog) && ::IsWindowVisible(dialog) ? 0 : 1;
        }
        if (command == "cancel") {
            Click(dialog, IDCANCEL);
        } else {
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        }
        return 0;
    }
    if (command == "key") {
        HWND dialog = FindUpdaterDialog();
        if (dialog == nullptr || argc < 3) return 1;
        const WPARAM key = std::strcmp(argv[2], "return") == 0 ? VK_RETURN : VK_ESCAPE;
        // The keyboard reaches the active window only: activate the dialog
        // (no window manager does it under Xvfb), which gives the focus back
        // to its Cancel button. The key is posted to that button, as the
        // keyboard would, so the dialog manager's loop sees it.
        ::SetForegroundWindow(dialog);
        ::Sleep(300);
        HWND target = ::GetDlgItem(dialog, IDCANCEL);
        ::PostMessageW(target, WM_KEYDOWN, key, 1);
        ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
        return 0;
    }
    if (command == "thaw") {
        HWND dialog = FindUpdaterDialog();
        return dialog != nullptr && HoldWorker(dialog, false) ? 0 : 1;
    }
    if (command == "gone") {
        HWND left = WaitFor(
            []() -> HWND {
                return FindUpdaterDialog() || FindMessageBox() ? nullptr : ::GetDesktopWindow();
            },
            Seconds(argc, argv, 2, 30));
        return left != nullptr ? 0 : 1;
    }
    if (command == "window") {
        if (argc < 4) return Usage();
        return ::FindWindowW(Wide(argv[2]).c_str(), Wide(argv[3]).c_str()) != nullptr ? 0 : 1;
    }
    return Usage();
}
