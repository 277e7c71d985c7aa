/*
 * Connects a C++ object to a system dialog. DoModal passes the object as the creation parameter,
 * WM_INITDIALOG stores it in the window, and later messages find it there and go to HandleMessage.
 * The object must therefore live until DoModal returns.
 */
#include "app/win32/modal_dialog.h"

#include "app/win32/dialog_placement.h"

namespace kelvra::win32 {

INT_PTR CModalDialog::DoModal() {
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), m_parent,
                             DialogProc, reinterpret_cast<LPARAM>(this));
}

void CModalDialog::EndDialog(INT_PTR result) {
    if (m_hWnd != nullptr) ::EndDialog(m_hWnd, result);
}

INT_PTR CModalDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM, bool* handled) {
    *handled = false;
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        *handled = true;
        // An override of OnCancel that does not call EndDialog keeps the dialog open.
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK CModalDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CModalDialog* dialog = nullptr;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CModalDialog*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
        // Set before OnInitDialog, which may already need the handle or call EndDialog.
        dialog->m_hWnd = hwnd;
        RECT before = {};
        ::GetWindowRect(hwnd, &before);
        const BOOL result = dialog->OnInitDialog();
        // A dialog that its initialisation placed stays where it was put.
        RECT after = {};
        ::GetWindowRect(hwnd, &after);
        if (::EqualRect(&before, &after) &&
            TemplateLeavesPlaceToProgram(::GetModuleHandleW(nullptr), dialog->m_templateId))
            CentreOnOwnerOrWorkArea(hwnd);
        return result;
    }
    dialog = reinterpret_cast<CModalDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (dialog == nullptr) return FALSE;  // messages before WM_INITDIALOG
    if (message == WM_NCDESTROY) {
        // The window is going away; from here EndDialog does nothing and GetSafeHwnd returns null.
        dialog->m_hWnd = nullptr;
        return FALSE;
    }
    bool handled = false;
    INT_PTR result = dialog->HandleMessage(message, wParam, lParam, &handled);
    return handled ? result : FALSE;
}

}  // namespace kelvra::win32
