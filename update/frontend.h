// What the update run needs from the window that shows it. The Win32 dialog
// and the terminal front end implement it; the run never sees either. Texts
// are UTF-8. Every call comes from the worker thread that runs the update, so
// an implementation hands it to its own UI thread as it must.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra {

// What the step being worked on is doing.
enum class StepPhase { kExtracting, kMerging };

// A step's progress between its start and its end. The run reports it at
// most a few dozen times a second. The bar's whole range is SetProgressRange
// (0, steps) and step i ends with SetProgressPos(i); stepPart places the bar
// inside step `step`, which sits between positions step - 1 and step.
struct StepProgress {
    static constexpr uint32_t kStepParts = 1000;

    int step = 0;   // 1-based
    int steps = 0;  // of the run
    StepPhase phase = StepPhase::kExtracting;
    // Extracting: bytes written of the package's total uncompressed size.
    // Merging: bodies copied of the merge's total.
    uint64_t done = 0;
    uint64_t total = 0;
    // How far the step is, in kStepParts; below kStepParts, as only the
    // step's end reaches its boundary, and never less than the last report.
    uint32_t stepPart = 0;
};

class IUpdateFrontEnd {
  public:
    virtual ~IUpdateFrontEnd() = default;

    virtual void SetStatusText(const std::string& text) = 0;   // the status line
    virtual void SetCounterText(const std::string& text) = 0;  // the step counter, "%d/%d"
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // Within a step; a front end that shows only whole steps ignores it.
    virtual void SetStepProgress(const StepProgress& progress) { (void)progress; }
    // A message box with one OK button; returns when the user has dismissed it.
    // caption null: the system's default caption.
    virtual void ShowMessage(const std::string& text, const char* caption) = 0;
    // The folder browser: true and the chosen folder (UTF-8, as every path),
    // or false when the user cancelled.
    virtual bool BrowseForFolder(std::string* folder) = 0;
    // Why the status just shown came about, in English: the path and the
    // system's reason. A terminal prints it below the status line; the
    // dialog shows the status only.
    virtual void ReportDetail(const std::string& text) { (void)text; }
    // Asks the front end to close itself (the dialog's WM_CLOSE).
    virtual void RequestClose() = 0;
};

}  // namespace kelvra
