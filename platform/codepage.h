// Names in the data archive and the packages are bytes in the ANSI multibyte
// code page (GBK, 936, on the game's systems). Windows uses the system's
// active code page; POSIX takes it from KELVRA_CODEPAGE, default 936.
#pragma once

#include <string>

#ifdef OemToAnsi  // a macro of <windows.h>
#undef OemToAnsi
#endif

namespace platform {

unsigned ActiveCodePage();
// True when c starts a double-byte character in codePage, so the byte after
// it (which may be 0x5C, '\') belongs to the same character.
bool IsLeadByte(unsigned char c, unsigned codePage);
// Length in bytes of the character at p (1 or 2), never past end.
size_t CharLength(const char* p, const char* end, unsigned codePage);

// UTF-8 <-> code page. False when a character cannot be represented (no
// silent '?').
bool Utf8ToCodePage(const std::string& utf8, unsigned codePage, std::string* out);
bool CodePageToUtf8(const std::string& bytes, unsigned codePage, std::string* out);
// Name bytes in codePage as UTF-8 for a terminal, a log or a message: control
// bytes (a name may carry terminal escapes) and, when the conversion fails,
// every byte outside ASCII are shown as \xNN.
std::string Printable(const std::string& bytes, unsigned codePage);

// ZIP names are stored in the OEM code page; this gives the ANSI bytes.
// Windows: OemToCharBuffA. POSIX: the OEM and ANSI code pages of the game's
// systems (936) are the same, so the bytes are returned unchanged.
std::string OemToAnsi(const std::string& bytes);

}  // namespace platform
