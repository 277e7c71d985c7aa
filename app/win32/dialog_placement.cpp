/*
 * Decides whether a dialog needs placing and computes the place. One function reads the position
 * and style out of the raw dialog template in the module's resources; the other centres a live
 * window and keeps it on the screen. They share no state, so the caller combines them.
 */
#include "app/win32/dialog_placement.h"

#include <algorithm>
#include <cstring>

namespace kelvra::win32 {
namespace {

struct TemplatePlace {
    DWORD style = 0;
    short x = 0, y = 0;
};

// The style and position of a DLGTEMPLATE or DLGTEMPLATEEX (told apart by the
// latter's version 1 and signature 0xFFFF at its start).
bool ReadTemplatePlace(const BYTE* data, DWORD size, TemplatePlace* place) {
    // Checks each field against the resource's size, and copies it because template fields need
    // not be aligned for their type.
    auto read = [&](size_t offset, auto* value) {
        if (offset + sizeof *value > size) return false;
        std::memcpy(value, data + offset, sizeof *value);
        return true;
    };
    WORD version = 0, signature = 0;
    if (!read(0, &version) || !read(2, &signature)) return false;
    // The extended layout puts a help ID and the extended style before the style, hence the
    // different offsets.
    if (version == 1 && signature == 0xFFFF)
        return read(12, &place->style) && read(18, &place->x) && read(20, &place->y);
    return read(0, &place->style) && read(10, &place->x) && read(12, &place->y);
}

}  // namespace

bool TemplateLeavesPlaceToProgram(HINSTANCE module, unsigned templateId) {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5));
    HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    TemplatePlace place;
    // A template that cannot be found or read counts as having its own place, so the dialog is not
    // moved.
    if (data == nullptr ||
        !ReadTemplatePlace(static_cast<const BYTE*>(data), ::SizeofResource(module, found), &place))
        return false;
    return place.x == 0 && place.y == 0 && (place.style & DS_CENTER) == 0;
}

void CentreOnOwnerOrWorkArea(HWND dialog) {
    HWND owner = ::GetWindow(dialog, GW_OWNER);
    // The rectangle of a hidden or minimised owner is not where the user sees anything, so the
    // screen is used instead.
    const bool onOwner = owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromWindow(onOwner ? owner : dialog, MONITOR_DEFAULTTOPRIMARY),
                           &monitor))
        return;
    const RECT work = monitor.rcWork;
    RECT around = work;
    if (onOwner) ::GetWindowRect(owner, &around);
    RECT rect;
    if (!::GetWindowRect(dialog, &rect)) return;
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    // An owner from 100 to 900 and a dialog 300 wide give 100 + (800 - 300) / 2 = 350.
    LONG left = around.left + (around.right - around.left - width) / 2;
    LONG top = around.top + (around.bottom - around.top - height) / 2;
    // An owner near a screen's edge must not push the dialog off it.
    left = std::max(work.left, std::min(left, work.right - width));
    // The maximum comes last, so a dialog larger than the work area keeps its top-left corner
    // visible.
    top = std::max(work.top, std::min(top, work.bottom - height));
    ::SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace kelvra::win32
