"""kelvra-pack's commands given bad arguments and bad inputs: each case names
the exit status (2 bad arguments, 1 failure) and words the message must hold
(the path and what is wrong; a tuple when one run must name several), and no
output may be left behind."""
import os
import struct
import unittest
import zipfile

import publisher_lib as lib
from publisher_lib import run

COMMANDS = ["zip", "pack", "diff", "list", "verify", "extract", "inspect", "build"]

# Names Windows cannot create, each refused by the one name check.
BAD_NAMES = ["co:lon.txt", "q?.txt", "CON", "aux.txt", "Com1.log", "lpt9", "trail.", "trail ",
             "a<b", "a>b", 'quo"te', "pi|pe", "st*r"]
TABLE_MAGIC = bytes([0x4B, 0x56, 0x52, 0x50, 0x4B, 0x47, 0x54, 0x42, 0x9E, 0x3D, 0x71, 0xC4,
                     0x08, 0xB2, 0x5F, 0xE6])


def fake_stub(kind, signed=False):
    """A program image with an empty package table: ELF, or PE32+ with a
    certificate table when signed."""
    table = TABLE_MAGIC + bytes(80)
    if kind == "elf":
        return b"\x7fELF" + bytes(60) + table
    head = bytearray(0x200)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x80)
    head[0x80:0x84] = b"PE\0\0"
    optional = 0x80 + 4 + 20
    struct.pack_into("<H", head, optional, 0x20B)
    struct.pack_into("<I", head, optional + 108, 16)  # NumberOfRvaAndSizes
    if signed:
        struct.pack_into("<II", head, optional + 112 + 4 * 8, 0x1000, 0x300)
    return bytes(head) + table


def setup_package_set(d):
    """Nine right packages (pkg0..8.zip, package i bringing i + 2) and the odd
    ones the set checks must refuse, made with the tool itself."""
    for v in range(2, 11):
        lib.write(os.path.join(d, "src", f"v{v}", f"f{v}.dat"), b"v%d" % v)
        lib.run_ok("pack", os.path.join(d, "src", f"v{v}"), "-o", os.path.join(d, f"upd{v}"),
                   "--version", v)
    for i in range(9):
        upd = f"upd{i + 2}"
        lib.run_ok("zip", "-o", f"pkg{i}.zip", f"{upd}/update.kvf", f"{upd}/update.kvh", cwd=d)
    lib.run_ok("zip", "-o", "kvh_only.zip", "upd3/update.kvh", cwd=d)
    lib.run_ok("zip", "-o", "kvf_only.zip", "upd3/update.kvf", cwd=d)
    lib.write(os.path.join(d, "lst", "delete.lst"), b"Gone\\x.dat\r\n")
    lib.run_ok("zip", "-o", "with_list.zip", "upd5/update.kvf", "upd5/update.kvh",
               "lst/delete.lst", cwd=d)
    lib.write(os.path.join(d, "empty.zip"), b"PK\x05\x06" + bytes(18))
    with zipfile.ZipFile(os.path.join(d, "clash.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.write(os.path.join(d, "upd4", "update.kvf"), "update.kvf")
        z.write(os.path.join(d, "upd4", "update.kvh"), "update.kvh")
        z.writestr("Notice.txt", b"1")
        z.writestr("NOTICE.TXT", b"2")
    lib.write(os.path.join(d, "stub"), fake_stub("elf"))
    lib.write(os.path.join(d, "stub.exe"), fake_stub("pe"))
    lib.write(os.path.join(d, "signed.exe"), fake_stub("pe", signed=True))
    lib.write(os.path.join(d, "elf.exe"), fake_stub("elf"))
    lib.write(os.path.join(d, "pe_named_elf"), fake_stub("pe"))
    lib.rmtree(os.path.join(d, "src"))


def builds(**swap):
    """The ten build arguments of release, with build k replaced by swap['b<k>']."""
    return [swap.get(f"b{k}", f"rel/b{k}") for k in range(1, 11)]


def pkgs(**swap):
    """The nine package arguments, with slot i replaced by swap['p<i>']."""
    return [swap.get(f"p{i}", f"pkg{i}.zip") for i in range(9)]


def setup_inputs(d):
    """A small work folder every case runs in."""
    lib.write(os.path.join(d, "a.txt"), b"a")
    lib.write(os.path.join(d, "sub", "A.TXT"), b"A")
    lib.write(os.path.join(d, "data", "x.dat"), b"x")
    lib.write(os.path.join(d, "clash", "Name.dat"), b"1")
    lib.write(os.path.join(d, "clash", "name.DAT"), b"2")
    lib.write(os.path.join(d, "odd", "smile😀.dat"), b"3")
    lib.write(os.path.join(d, "back\\slash.txt"), b"4")
    lib.write(os.path.join(d, "co:lon.txt"), b"5")
    lib.write(os.path.join(d, "tab", "a\tb.dat"), b"6")
    lib.write(os.path.join(d, "notindex.kvh"), b"PK\x03\x04 not an index at all")
    lib.write(os.path.join(d, "notupdater.exe"), b"MZ" + bytes(5000))
    os.makedirs(os.path.join(d, "emptydir"))
    for name in BAD_NAMES:
        lib.write(os.path.join(d, "names", "sub", name), b"n")
        lib.write(os.path.join(d, "loose", name), b"n")
    lib.write(os.path.join(d, "names", "good.txt"), b"g")
    os.makedirs(os.path.join(d, "linked"))
    os.symlink("../a.txt", os.path.join(d, "linked", "passwd"))
    os.symlink("a.txt", os.path.join(d, "alias.txt"))
    with open(os.path.join(d, "huge.bin"), "wb") as f:
        f.truncate(4 * 1024 ** 3 + 1)  # sparse: costs no disk
    setup_package_set(d)
    for k in range(1, 11):
        lib.write(os.path.join(d, "rel", f"b{k}", "game.exe"), b"MZ %d" % k)
        lib.write(os.path.join(d, "rel", f"b{k}", "data", "x.dat"), b"x%d" % k)
    lib.write(os.path.join(d, "rel", "nodata", "game.exe"), b"MZ")
    lib.write(os.path.join(d, "rel", "badnames", "data", "q?.dat"), b"q")
    lib.write(os.path.join(d, "rel", "badnames", "CON.txt"), b"c")
    lib.write(os.path.join(d, "rel", "reserved", "data", "x.dat"), b"x")
    lib.write(os.path.join(d, "rel", "reserved", "KELVRAupdate.lock"), b"")
    lib.write(os.path.join(d, "rel", "notrelease", "keep.txt"), b"k")


# (arguments, exit status, words in the message)
CASES = [
    # zip
    (["zip", "a.txt"], 2, "no output given"),
    (["zip", "-o", "p.zip"], 2, "no files given"),
    (["zip", "-o"], 2, "option -o needs a value"),
    (["zip", "-o", "p.zip", "--level", "9", "a.txt"], 2, "unknown option '--level'"),
    (["zip", "-o", "p.zip", "-o", "q.zip", "a.txt"], 2, "given twice"),
    (["zip", "-o", "p.zip", "--codepage", "77777", "a.txt"], 2, "--codepage '77777'"),
    (["zip", "-o", "p.zip", "missing.txt"], 1, "missing.txt: No such file"),
    (["zip", "-o", "p.zip", "data"], 1, "data: is a folder"),
    (["zip", "-o", "p.zip", "a.txt", "sub/A.TXT"], 1,
     "sub/A.TXT: differs from a.txt only in letter case"),
    (["zip", "-o", "p.zip", "back\\slash.txt"], 1, "holds '\\', which Windows does not allow"),
    (["zip", "-o", "p.zip", "odd/smile😀.dat"], 1, "cannot be written in code page 936"),
    (["zip", "-o", "a.txt/p.zip", "a.txt"], 1, "a.txt: cannot create the output folder"),
    (["zip", "-o", "a.txt", "a.txt"], 1, "a.txt: is the output package itself"),
    (["zip", "-o", "p.zip", "huge.bin"], 1, "huge.bin: 4294967297 bytes; a ZIP without ZIP64"),
    (["zip", "-o", "p.zip", "alias.txt"], 1, "alias.txt: a symbolic link (to a.txt)"),
    (["zip", "-o", "p.zip", "-C", "sub", "a.txt"], 1, "a.txt: does not lie inside sub (-C)"),
    # every bad name of the run, not only the first
    (["zip", "-o", "p.zip", "a.txt"] + ["loose/" + n for n in BAD_NAMES], 1,
     tuple(f"loose/{n}: the name '{n}'" for n in BAD_NAMES) + (f"{len(BAD_NAMES)} problems",)),
    # pack
    (["pack", "-o", "out", "--version", "2"], 2, "give exactly one folder"),
    (["pack", "data", "sub", "-o", "out", "--version", "2"], 2, "give exactly one folder"),
    (["pack", "data", "--version", "2"], 2, "no output folder"),
    (["pack", "data", "-o", "out"], 2, "no version given"),
    (["pack", "data", "-o", "out", "--version", "x1"], 2, "--version 'x1' is not a number"),
    (["pack", "data", "-o", "out", "--version", "-1"], 2, "is not a number"),
    (["pack", "data", "-o", "out", "--version", "4294967296"], 2, "is not a number"),
    (["pack", "data", "-o", "out", "--version", "2", "--as-game=yes"], 2, "unknown option"),
    (["pack", "data", "-o", "out", "--version", "1"], 2, "--version 1 is outside 2 to 10"),
    (["pack", "data", "-o", "out", "--version", "11"], 2, "--version 11 is outside 2 to 10"),
    (["pack", "data", "-o", "out", "--version", "0", "--as-game"], 2,
     "--version 0 is outside 1 to 10"),
    (["pack", "missing", "-o", "out", "--version", "2"], 1, "missing: no such folder"),
    (["pack", "a.txt", "-o", "out", "--version", "2"], 1, "a.txt: not a folder"),
    (["pack", "clash", "-o", "out", "--version", "2"], 1, "only in letter case"),
    (["pack", "odd", "-o", "out", "--version", "2"], 1, "smile😀.dat' cannot be written"),
    (["pack", "tab", "-o", "out", "--version", "2"], 1,
     "a\\x09b.dat: the name 'a\\x09b.dat' holds a control character"),
    (["pack", "data", "-o", "a.txt", "--version", "2"], 1, "a.txt: cannot create the output"),
    (["pack", "data", "-o", "data/out", "--version", "2"], 1, "lies inside the folder to pack"),
    (["pack", "data", "-o", "./data/", "--version", "2"], 1, "lies inside the folder to pack"),
    (["pack", "names", "-o", "out", "--version", "2"], 1,
     tuple(f"sub/{n}: the name '{n}'" for n in BAD_NAMES) + (f"{len(BAD_NAMES)} problems",)),
    (["pack", "linked", "-o", "out", "--version", "2"], 1,
     "linked/passwd: a symbolic link (to ../a.txt)"),
    # diff
    (["diff", "data", "-o", "out", "--version", "2"], 2, "give OLD_DIR and NEW_DIR"),
    (["diff", "data", "data", "--version", "2"], 2, "no output folder"),
    (["diff", "data", "data", "-o", "out"], 2, "no version given"),
    (["diff", "missing", "data", "-o", "out", "--version", "2"], 1, "missing: no such folder"),
    (["diff", "data", "clash", "-o", "out", "--version", "2"], 1, "only in letter case"),
    (["diff", "data", "data", "-o", "out", "--version", "0"], 2, "--version 0 is outside 2 to 10"),
    (["diff", "data", "data", "-o", "out", "--version", "11"], 2, "--version 11 is outside"),
    (["diff", "data", "names", "-o", "out", "--version", "3"], 1,
     tuple(f"sub/{n}: the name '{n}'" for n in BAD_NAMES)),
    (["diff", "linked", "data", "-o", "out", "--version", "3"], 1, "linked/passwd: a symbolic"),
    (["diff", "sub", "data", "-o", "data/../data/x", "--version", "2"], 1, "lies inside data"),
    # list / verify / extract
    (["list"], 2, "give one index file"),
    (["list", "missing.kvh"], 1, "missing.kvh"),
    (["list", "notindex.kvh"], 1, "notindex.kvh: malformed index"),
    (["verify"], 2, "give GAME_DIR, or INDEX and DATA"),
    (["verify", "a", "b", "c"], 2, "give GAME_DIR, or INDEX and DATA"),
    (["verify", "emptydir"], 1, "emptydir/data.kvh"),
    (["extract", "notindex.kvh", "data/x.dat"], 2, "give INDEX, DATA and OUT_DIR"),
    (["extract", "notindex.kvh", "data/x.dat", "out"], 1, "malformed index"),
    # inspect
    (["inspect"], 2, "give one updater file"),
    (["inspect", "missing.exe"], 1, "missing.exe: cannot open"),
    (["inspect", "notupdater.exe"], 1, "no package table found"),
    # build: a set that cannot be right, and stubs that cannot be stamped
    (["build", "--stub", "stub", "-o", "u"] + pkgs(p1="pkg2.zip", p2="pkg1.zip"), 1,
     ("package 1 (pkg2.zip): update.kvh brings version 4, but package 1 must bring 3",
      "package 2 (pkg1.zip): update.kvh brings version 3, but package 2 must bring 4")),
    (["build", "--stub", "stub", "-o", "u"] + pkgs(p5="pkg4.zip"), 1,
     "package 5 (pkg4.zip): update.kvh brings version 6, but package 5 must bring 7"),
    (["build", "--stub", "stub", "-o", "u"] + pkgs(p1="kvh_only.zip"), 1,
     "package 1 (kvh_only.zip): update.kvh without update.kvf"),
    (["build", "--stub", "stub", "-o", "u"] + pkgs(p1="kvf_only.zip"), 1,
     "package 1 (kvf_only.zip): update.kvf without update.kvh"),
    (["build", "--stub", "stub", "-o", "u"] + pkgs(p3="with_list.zip"), 1,
     "package 3 (with_list.zip): delete.lst in package 3: only the last package"),
    (["build", "--stub", "stub", "-o", "u"] + pkgs(p6="empty.zip"), 1,
     "package 6 (empty.zip): the package holds no entries"),
    (["build", "--stub", "stub", "-o", "u"] + pkgs(p2="clash.zip"), 1,
     "package 2 (clash.zip): entries 'Notice.txt' and 'NOTICE.TXT' differ only in letter case"),
    (["build", "--stub", "signed.exe", "-o", "u.exe"] + pkgs(), 1,
     "stub signed.exe: already signed"),
    (["build", "--stub", "elf.exe", "-o", "u.exe"] + pkgs(), 1,
     "stub elf.exe: ELF, but a name ending in .exe asks for PE"),
    (["build", "--stub", "pe_named_elf", "-o", "u"] + pkgs(), 1,
     "stub pe_named_elf: PE, but a name without .exe asks for ELF"),
    (["build", "--stub", "stub", "-o", "u", "--unchecked=yes"] + pkgs(), 2, "unknown option"),
    # release: the builds, the stub and the targets
    (["release", "--stub", "stub", "-o", "r"] + builds()[:9], 2, "needs the 10 builds"),
    (["release", "-o", "r"] + builds(), 2, "no stub given (--stub STUB) and none installed"),
    (["release", "--stub", "stub"] + builds(), 2, "no output folder given"),
    (["release", "--stub", "stub", "-o", "r"] + builds(b3="rel/missing"), 1,
     "build 3: rel/missing: no such folder"),
    (["release", "--stub", "stub", "-o", "r"] + builds(b2="rel/nodata"), 1,
     "build 2: rel/nodata: no data/ folder"),
    (["release", "--stub", "stub", "-o", "r"] + builds(b4="rel/badnames"), 1,
     ("build 4: rel/badnames/data: 1 problem:\n  q?.dat: the name 'q?.dat' holds '?'",
      "CON.txt: the name 'CON.txt' is a Windows device name")),
    (["release", "--stub", "stub", "-o", "r"] + builds(b5="rel/reserved"), 1,
     "rel/reserved/KELVRAupdate.lock: the updater keeps a file of that name"),
    (["release", "--stub", "signed.exe", "-o", "r"] + builds(), 1,
     "stub signed.exe: already signed"),
    (["release", "--stub", "notupdater.exe", "-o", "r"] + builds(), 1,
     "notupdater.exe: no package table"),
    (["release", "--stub", "stub", "-o", "rel/notrelease"] + builds(), 1,
     "rel/notrelease: exists and is not empty"),
    (["release", "--stub", "stub", "-o", "r", "--game", "rel/notrelease"] + builds(), 1,
     "rel/notrelease: exists and is not empty (an installation is never written over)"),
    (["release", "--stub", "stub", "-o", "rel/b1/out"] + builds(), 1,
     "the output lies inside rel/b1"),
    # fails at the very end, after the packages and the updater were made
    (["release", "--stub", "stub", "-o", "r", "--game", "a.txt/game"] + builds(), 1,
     "a.txt/game: cannot make a folder beside it to work in"),
    # the dispatcher
    (["frobnicate"], 2, "unknown command 'frobnicate'"),
]


class BadInputTest(unittest.TestCase):
    def test_table(self):
        with lib.TempDir() as d:
            setup_inputs(d)
            before = sorted(os.listdir(d))
            for args, status, words in CASES:
                with self.subTest(" ".join(args)):
                    rc, out, err = run(*args, cwd=d)
                    self.assertEqual(rc, status, out + err)
                    for w in words if isinstance(words, tuple) else (words,):
                        self.assertIn(w, out + err)
                    # Nothing made: no package, no output folder, no temporary file.
                    self.assertEqual(sorted(os.listdir(d)), before)
                    self.assertEqual(lib.read(os.path.join(d, "a.txt")), b"a")

    def test_every_command_explains_itself(self):
        for command in COMMANDS:
            with self.subTest(command):
                rc, out, _ = run(command, "--help")
                self.assertEqual(rc, 0)
                self.assertTrue(out.startswith(f"usage: kelvra-pack {command}"), out)
                self.assertIn("Exit status", out)
        rc, out, _ = run("--help")
        self.assertEqual(rc, 0)
        for command in COMMANDS:
            self.assertIn(f"  {command} ", out)


class PackageSetTest(unittest.TestCase):
    def test_unchecked_stamps_and_names_what_it_let_through(self):
        with lib.TempDir() as d:
            setup_package_set(d)
            args = ["build", "--stub", "stub", "-o", "u"] + pkgs(p1="kvh_only.zip")
            rc, _, err = run(*args, cwd=d)
            self.assertEqual(rc, 1, err)
            self.assertFalse(os.path.exists(os.path.join(d, "u")))
            rc, out, err = run(*args[:5], "--unchecked", *args[5:], cwd=d)
            self.assertEqual(rc, 0, err)
            self.assertIn("unchecked, would refuse: package 1 (kvh_only.zip): update.kvh without "
                          "update.kvf", err)
            out = lib.run("inspect", "u", cwd=d)[1]
            self.assertIn("program: ELF, not signed", out)
            self.assertIn("problem: update.kvh without update.kvf", out)

    def test_inspect_names_the_kind_and_the_set_problems(self):
        with lib.TempDir() as d:
            setup_package_set(d)
            lib.run_ok("build", "--stub", "stub.exe", "-o", "good.exe", *pkgs(), cwd=d)
            rc, out, _ = run("inspect", "good.exe", cwd=d)
            self.assertEqual(rc, 0, out)
            self.assertIn("program: PE, not signed", out)
            self.assertNotIn("problem", out)
            lib.run_ok("build", "--stub", "stub.exe", "-o", "odd.exe", "--unchecked",
                   *pkgs(p0="pkg1.zip", p3="with_list.zip", p6="empty.zip"), cwd=d)
            rc, out, _ = run("inspect", "odd.exe", cwd=d)
            self.assertEqual(rc, 1, out)
            for words in ("update.kvh brings version 3, but package 0 must bring 2",
                          "delete.lst in package 3", "the package holds no entries"):
                self.assertIn(words, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
