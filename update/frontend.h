// What the update run needs from the window that shows it. The Win32 dialog
// and the terminal front end implement it; the run never sees either. Texts
// are UTF-8. Every call comes from the worker thread that runs the update, so
// an implementation hands it to its own UI thread as it must.
#pragma once

#include <string>

namespace kelvra {

class IUpdateFrontEnd {
public:
    virtual ~IUpdateFrontEnd() = default;

    virtual void SetStatusText(const std::string& text) = 0;   // the status line
    virtual void SetCounterText(const std::string& text) = 0;  // the step counter, "%d/%d"
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // A message box with one OK button; returns when the user has dismissed it.
    // caption null: the system's default caption.
    virtual void ShowMessage(const std::string& text, const char* caption) = 0;
    // The folder browser: true and the chosen folder (ANSI bytes on Windows),
    // or false when the user cancelled.
    virtual bool BrowseForFolder(std::string* folder) = 0;
    // Asks the front end to close itself (the dialog's WM_CLOSE).
    virtual void RequestClose() = 0;
};

}  // namespace kelvra
