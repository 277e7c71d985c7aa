// Where a modal dialog opens. A template places a dialog at 0,0 when it leaves
// the place to the program; the dialog framework that this dialog's design
// comes from then centres it on its owner, or on the work area of the screen
// when it has none (or the owner is hidden or minimised), once its
// initialisation has run. Without this the updater opened at the top-left
// corner of the screen.
#pragma once

#include <windows.h>

namespace kelvra::win32 {

// True when the dialog template templateId of module gives the position 0,0
// (and does not ask the system to centre it itself with DS_CENTER).
bool TemplateLeavesPlaceToProgram(HINSTANCE module, unsigned templateId);

// Centres dialog on its owner or the work area of the owner's or its own
// screen, kept inside that work area.
void CentreOnOwnerOrWorkArea(HWND dialog);

}  // namespace kelvra::win32
