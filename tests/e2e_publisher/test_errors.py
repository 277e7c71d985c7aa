"""kelvra-pack's commands given bad arguments and bad inputs: each case names
the exit status (2 bad arguments, 1 failure) and words the message must hold
(the path and what is wrong), and no output may be left behind."""
import os
import unittest

import publisher_lib as lib
from publisher_lib import run

COMMANDS = ["zip", "pack", "diff", "list", "verify", "extract", "inspect"]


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
    (["zip", "-o", "p.zip", "a.txt", "sub/A.TXT"], 1, "sub/A.TXT: same entry name as a.txt"),
    (["zip", "-o", "p.zip", "back\\slash.txt"], 1, "is not a plain file name"),
    (["zip", "-o", "p.zip", "co:lon.txt"], 1, "is not a plain file name"),
    (["zip", "-o", "p.zip", "odd/smile😀.dat"], 1, "cannot be written in code page 936"),
    (["zip", "-o", "nowhere/p.zip", "a.txt"], 1, "nowhere/p.zip: cannot create"),
    (["zip", "-o", "a.txt", "a.txt"], 1, "a.txt: is the output package itself"),
    # pack
    (["pack", "-o", "out", "--version", "1"], 2, "give exactly one folder"),
    (["pack", "data", "sub", "-o", "out", "--version", "1"], 2, "give exactly one folder"),
    (["pack", "data", "--version", "1"], 2, "no output folder"),
    (["pack", "data", "-o", "out"], 2, "no version given"),
    (["pack", "data", "-o", "out", "--version", "x1"], 2, "--version 'x1' is not a number"),
    (["pack", "data", "-o", "out", "--version", "-1"], 2, "is not a number"),
    (["pack", "data", "-o", "out", "--version", "4294967296"], 2, "is not a number"),
    (["pack", "data", "-o", "out", "--version", "1", "--as-game=yes"], 2, "unknown option"),
    (["pack", "missing", "-o", "out", "--version", "1"], 1, "missing: no such folder"),
    (["pack", "a.txt", "-o", "out", "--version", "1"], 1, "a.txt: not a folder"),
    (["pack", "clash", "-o", "out", "--version", "1"], 1, "only in letter case"),
    (["pack", "odd", "-o", "out", "--version", "1"], 1, "smile😀.dat' cannot be written"),
    (["pack", "tab", "-o", "out", "--version", "1"], 1, "a\tb.dat: the name holds a control"),
    (["pack", "data", "-o", "a.txt", "--version", "1"], 1, "a.txt: cannot create the output"),
    (["pack", "data", "-o", "data/out", "--version", "1"], 1, "lies inside the folder to pack"),
    (["pack", "data", "-o", "./data/", "--version", "1"], 1, "lies inside the folder to pack"),
    # diff
    (["diff", "data", "-o", "out", "--version", "2"], 2, "give OLD_DIR and NEW_DIR"),
    (["diff", "data", "data", "--version", "2"], 2, "no output folder"),
    (["diff", "data", "data", "-o", "out"], 2, "no version given"),
    (["diff", "missing", "data", "-o", "out", "--version", "2"], 1, "missing: no such folder"),
    (["diff", "data", "clash", "-o", "out", "--version", "2"], 1, "only in letter case"),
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
                    self.assertIn(words, out + err)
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
