#!/usr/bin/env python3
"""Checks the Windows updater file as it is linked, without running it.

    check_updater_file.py UPDATER.exe STRINGS.inc

- a 64-bit GUI program that imports no DLL but the system's;
- dialog 102 in Chinese (PRC): extended template with its styles, font,
  position and size, and the four controls in their order;
- icon group 132 with 48, 32 and 16 pixel images in 8 and 32 bits;
- string table 101 to 120 equal to strings.inc, the one source of the texts;
- a version resource and the manifest (common controls 6, the execution level);
- no fault injection: the shipped file, which runs with administrator rights,
  neither reads KELVRA_FAULT* nor knows the names of their points.
"""
import re
import struct
import sys

from kelvra_testing.test_hooks import hooks_in

LANG_ZH_CN = 0x0804
RT_ICON, RT_STRING, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 6, 5, 14, 16, 24

# Window and control styles, with the values Windows gives them.
WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_SYSMENU = 0x80000000, 0x10000000, 0x00C00000, 0x00080000
WS_CHILD, WS_BORDER, WS_GROUP, WS_TABSTOP = 0x40000000, 0x00800000, 0x00020000, 0x00010000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
DS_MODALFRAME, DS_SETFONT, DS_FIXEDSYS = 0x80, 0x40, 0x8
WS_EX_APPWINDOW = 0x40000
SS_RIGHT, PBS_SMOOTH = 0x2, 0x1
BUTTON, STATIC = 0x80, 0x82

SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "shell32.dll", "user32.dll", "ucrtbase.dll", "version.dll", "shlwapi.dll"}


class PE:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        assert magic == 0x20B, "not a 64-bit image"
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(16)]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rsize), raw))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError("rva %x outside the sections" % rva)

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if entry == (0, 0, 0, 0, 0):
                return names
            names.append(self.cstring(entry[3]))
            at += 20

    def resources(self):
        """{(type, name, language): bytes}, for numeric ids."""
        base_rva, _ = self.directories[2]
        if base_rva == 0:
            return {}
        base = self.offset(base_rva)
        found = {}

        def walk(at, path):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                key = path + [ident if not ident & 0x80000000 else None]
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key)
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    found[tuple(key)] = self.data[self.offset(rva):self.offset(rva) + size]

        walk(base, [])
        return found


def utf16z(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def sz_or_ord(data, at):
    if data[at:at + 2] == b"\xff\xff":
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    return utf16z(data, at)


def align4(at):
    return (at + 3) & ~3


def parse_dialog(data):
    ver, sig, _, ex_style, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    assert (ver, sig) == (1, 0xFFFF), "not an extended dialog template"
    at = 26
    menu, at = sz_or_ord(data, at)
    klass, at = sz_or_ord(data, at)
    title, at = utf16z(data, at)
    points, weight, italic, charset = struct.unpack_from("<HHBB", data, at)
    face, at = utf16z(data, at + 6)
    dialog = dict(ex_style=ex_style, style=style, rect=(x, y, cx, cy), menu=menu, klass=klass, title=title,
                  font=(points, weight, italic, charset, face), controls=[])
    for _ in range(count):
        at = align4(at)
        _, c_ex, c_style, x, y, cx, cy, cid = struct.unpack_from("<IIIhhhhI", data, at)
        at += 24
        c_class, at = sz_or_ord(data, at)
        c_text, at = sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        dialog["controls"].append(dict(id=cid, klass=c_class, text=c_text, style=c_style, ex_style=c_ex,
                                       rect=(x, y, cx, cy)))
    return dialog


def string_table(resources):
    strings = {}
    for (rtype, block, lang), data in resources.items():
        if rtype != RT_STRING:
            continue
        assert lang == LANG_ZH_CN, "string block %d in language %x" % (block, lang)
        at = 0
        for i in range(16):
            n = struct.unpack_from("<H", data, at)[0]
            at += 2
            if n:
                strings[(block - 1) * 16 + i] = data[at:at + 2 * n].decode("utf-16-le")
            at += 2 * n
    return strings


def expected_strings(path):
    text = open(path, encoding="utf-8").read()
    return {int(m.group(1)): m.group(2) for m in re.finditer(r'KELVRA_STRING\((\d+),\s*\w+,\s*"([^"]*)"\)', text)}


def main():
    exe, inc = sys.argv[1], sys.argv[2]
    data = open(exe, "rb").read()
    pe = PE(data)
    problems = []

    def check(condition, what):
        if not condition:
            problems.append(what)

    check(pe.machine == 0x8664, "machine %x, want x86-64" % pe.machine)
    check(pe.subsystem == 2, "subsystem %d, want 2 (Windows GUI)" % pe.subsystem)
    foreign = [n for n in pe.imports() if n.lower() not in SYSTEM_DLLS]
    check(not foreign, "imports DLLs that are not the system's: %s" % foreign)

    res = pe.resources()
    dialogs = [k for k in res if k[0] == RT_DIALOG]
    check(dialogs == [(RT_DIALOG, 102, LANG_ZH_CN)], "dialog resources %s, want 102 in language 2052" % dialogs)
    if (RT_DIALOG, 102, LANG_ZH_CN) in res:
        d = parse_dialog(res[(RT_DIALOG, 102, LANG_ZH_CN)])
        want_style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS
        check(d["style"] == want_style, "dialog style %08x, want %08x" % (d["style"], want_style))
        check(d["ex_style"] == WS_EX_APPWINDOW, "dialog extended style %08x" % d["ex_style"])
        check(d["rect"] == (0, 0, 219, 72), "dialog position and size %s" % (d["rect"],))
        check(d["title"] == "Kelvra Updater", "dialog caption %r" % d["title"])
        check(d["menu"] == "" and d["klass"] == "", "dialog menu or class set")
        check(d["font"] == (9, 0, 0, 1, "MS Shell Dlg"), "dialog font %s" % (d["font"],))
        want = [
            dict(id=2, klass=BUTTON, text="", style=WS_CHILD | WS_VISIBLE | WS_TABSTOP, ex_style=0,
                 rect=(84, 47, 50, 16)),
            dict(id=1001, klass=STATIC, text="Static", style=WS_CHILD | WS_VISIBLE | WS_GROUP | SS_RIGHT,
                 ex_style=0, rect=(189, 6, 19, 13)),
            dict(id=1002, klass=STATIC, text="Static", style=WS_CHILD | WS_VISIBLE | WS_GROUP, ex_style=0,
                 rect=(10, 6, 174, 13)),
            dict(id=1000, klass="msctls_progress32", text="", style=WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH,
                 ex_style=0, rect=(10, 22, 198, 14)),
        ]
        check(len(d["controls"]) == 4, "dialog has %d controls, want 4" % len(d["controls"]))
        for got, exp in zip(d["controls"], want):
            # A class given by name is looked up ignoring case.
            if isinstance(got["klass"], str) and isinstance(exp["klass"], str):
                got = dict(got, klass=got["klass"].lower())
            check(got == exp, "control %s, want %s" % (got, exp))

    group = res.get((RT_GROUP_ICON, 132, LANG_ZH_CN))
    check(group is not None, "no icon group 132 in language 2052")
    if group:
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        images = []
        for i in range(count):
            w, h, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            images.append((w, bits))
            icon = res.get((RT_ICON, ident, LANG_ZH_CN))
            check(icon is not None and len(icon) == size, "icon image %d missing or of the wrong size" % ident)
        check(kind == 1 and sorted(images) == sorted((s, b) for s in (48, 32, 16) for b in (8, 32)),
              "icon images %s, want 48, 32 and 16 pixels in 8 and 32 bits" % images)

    strings = string_table(res)
    want_strings = expected_strings(inc)
    check(sorted(want_strings) == list(range(101, 121)), "strings.inc holds ids %s" % sorted(want_strings))
    check(strings == want_strings, "string table %s, want %s" % (strings, want_strings))

    version = [k for k in res if k[0] == RT_VERSION]
    check(len(version) == 1, "version resources %s" % version)
    if version:
        text = res[version[0]].decode("utf-16-le", "replace")
        check("Kelvra Updater" in text and "kelvra-updater.exe" in text, "version resource lacks the names")
    manifest = [v for k, v in res.items() if k[0] == RT_MANIFEST and k[1] == 1]
    check(len(manifest) == 1, "no manifest with id 1")
    if manifest:
        m = manifest[0].decode("utf-8")
        check('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in m.replace("\n", " ").replace("  ", " ")
              or ("Microsoft.Windows.Common-Controls" in m and 'version="6.0.0.0"' in m),
              "manifest does not ask for common controls 6")
        check('level="requireAdministrator"' in m, "manifest execution level")
        check("PerMonitorV2" in m, "manifest DPI awareness")

    hooks = hooks_in(data)
    check(not hooks, "carries fault injection (strings %s)" % hooks)

    for p in problems:
        print("  " + p)
    if problems:
        print("%s: %d problems" % (exe, len(problems)))
        return 1
    print("%s: GUI, system DLLs only, dialog 102, icon 132 (6 images), strings 101-120, version, manifest, "
          "no test hooks" % exe)
    return 0


if __name__ == "__main__":
    sys.exit(main())
