// A modal dialog from a dialog template, run by the system's dialog loop
// (DialogBoxParamW), centred when its template leaves the place to the
// program (dialog_placement.h). A subclass handles the messages it wants in
// HandleMessage and gets initialisation and the Cancel command (the Cancel
// button, Escape) as virtual calls.
#pragma once

#include <windows.h>

namespace kelvra::win32 {

class CModalDialog {
  public:
    CModalDialog(unsigned templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}
    virtual ~CModalDialog() = default;
    CModalDialog(const CModalDialog&) = delete;
    CModalDialog& operator=(const CModalDialog&) = delete;

    // Shows the dialog and returns when it has ended, with EndDialog's result
    // (-1 when it could not be created).
    INT_PTR DoModal();
    HWND GetSafeHwnd() const { return m_hWnd; }

  protected:
    // TRUE: the system puts the focus on the first control that takes it.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A message of the dialog; *handled false leaves it to the dialog manager.
    // The result is what the dialog procedure returns for a handled message.
    virtual INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
    void EndDialog(INT_PTR result);

    HWND m_hWnd = nullptr;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    unsigned m_templateId;
    HWND m_parent;
};

}  // namespace kelvra::win32
