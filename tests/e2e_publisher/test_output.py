"""What kelvra-pack says while it works: a progress line redrawn in place on a
terminal, whole lines into a pipe, nothing but errors with --quiet, and one
JSON document with --json."""
import json
import os
import pty
import subprocess
import unittest

import publisher_lib as lib
import test_errors
from publisher_lib import run, run_ok


def run_on_terminal(*args, cwd):
    """Runs kelvra-pack with stdout and stderr on a pseudo-terminal; returns
    (exit status, everything it wrote)."""
    main, sub = pty.openpty()
    p = subprocess.Popen([lib.PACK, *args], cwd=cwd, stdin=subprocess.DEVNULL, stdout=sub,
                         stderr=sub)
    os.close(sub)
    chunks = []
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(main)
    return p.wait(), b"".join(chunks).decode("utf-8", "replace")


def setup_work(d):
    """Files large enough that the byte loops pass every tenth several times."""
    lib.write(os.path.join(d, "in", "text.txt"), b"".join(b"line %d\n" % i for i in range(400_000)))
    lib.write(os.path.join(d, "in", "sub", "rand.bin"), os.urandom(3_000_000))
    lib.write(os.path.join(d, "in", "sub", "small.dat"), b"small")


# (command arguments, the words its progress line starts with)
LONG_WORK = [
    (["zip", "-o", "p.zip", "-C", "in", "in/text.txt", "in/sub/rand.bin", "in/sub/small.dat"],
     "zip p.zip"),
    (["pack", "in", "-o", "packed", "--version", "3"], "writing packed/update.kvf"),
    (["pack", "in", "-o", "game", "--as-game", "--version", "1"], "writing game/data.kvf"),
    (["extract", "game/data.kvh", "game/data.kvf", "out"], "extract game/data.kvh"),
]


class ProgressTest(unittest.TestCase):
    def test_piped_progress_is_whole_lines_on_stderr(self):
        with lib.TempDir() as d:
            setup_work(d)
            for args, what in LONG_WORK:
                with self.subTest(" ".join(args)):
                    rc, out, err = run(*args, cwd=d)
                    self.assertEqual(rc, 0, err)
                    lines = [l for l in err.splitlines() if l.startswith(what + ":")]
                    self.assertNotIn("\r", err)
                    # Some tenths on the way, then the end; never a line twice.
                    self.assertGreater(len(lines), 2, err)
                    self.assertEqual(len(lines), len(set(lines)), err)
                    self.assertIn("(100%)", lines[-1])
                    self.assertNotIn("%)", out)

    def test_terminal_progress_is_one_line_redrawn(self):
        with lib.TempDir() as d:
            setup_work(d)
            rc, text = run_on_terminal(*LONG_WORK[0][0], cwd=d)
            self.assertEqual(rc, 0, text)
            drawn = text.split("\n")[0].split("\r")
            # Drawn at the start and at the end, in place, and closed by a line end.
            self.assertIn("zip p.zip: 0 bytes of 7.3 MB (0%)", drawn[1])
            self.assertIn("7.3 MB of 7.3 MB (100%)", drawn[-1] if drawn[-1] else drawn[-2])
            self.assertIn("p.zip: 3 entries", text)

    def test_quiet_prints_errors_only(self):
        with lib.TempDir() as d:
            setup_work(d)
            for args, _ in LONG_WORK:
                with self.subTest(" ".join(args)):
                    rc, out, err = run("--quiet", *args, cwd=d) if args[0] == "zip" else \
                        run(*args, "--quiet", cwd=d)
                    self.assertEqual((rc, out, err), (0, "", ""))
            rc, out, err = run("list", "--quiet", "game/data.kvh", cwd=d)
            self.assertEqual((rc, out, err), (0, "", ""))
            rc, out, err = run("zip", "--quiet", "-o", "q.zip", "missing.txt", cwd=d)
            self.assertEqual((rc, out), (1, ""))
            self.assertIn("missing.txt", err)
            # A name after -- is a file, not the option.
            lib.write(os.path.join(d, "--quiet"), b"q")
            out = run_ok("zip", "-o", "named.zip", "--", "--quiet", cwd=d)
            self.assertIn("1 entry,", out)


class JsonTest(unittest.TestCase):
    def test_list_json_matches_the_index(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "in", "地图", "一号.map"), b"map" * 100, mtime=1_600_000_000)
            lib.write(os.path.join(d, "in", "a.txt"), b"a", mtime=1_600_000_000)
            run_ok("pack", "in", "-o", "g", "--as-game", "--version", "1", cwd=d)
            rc, out, err = run("list", "--json", "g/data.kvh", "--quiet", cwd=d)
            self.assertEqual(rc, 0, err)
            doc = json.loads(out)
            self.assertEqual(doc["version"], 1)
            self.assertEqual({e["path"]: e["length"] for e in doc["entries"]},
                             {"a.txt": 1, "地图\\一号.map": 300})
            self.assertEqual(doc["entry_count"], 2)
            self.assertEqual(doc["body_bytes"], 301)
            self.assertEqual(doc["free_ranges"], [])
            self.assertEqual(doc["entries"][0]["time"], "2020-09-13 12:26:40")

    def test_inspect_json_names_kind_signature_and_problems(self):
        with lib.TempDir() as d:
            test_errors.setup_package_set(d)
            pkgs = test_errors.pkgs
            run_ok("build", "--stub", "stub.exe", "-o", "good.exe", *pkgs(), cwd=d)
            rc, out, err = run("inspect", "--json", "good.exe", cwd=d)
            self.assertEqual(rc, 0, err)
            doc = json.loads(out)
            self.assertEqual((doc["program"], doc["signed"], doc["complete"]), ("PE", False, True))
            self.assertEqual(len(doc["packages"]), 9)
            self.assertEqual([e["name"] for e in doc["packages"][4]["entries"]],
                             ["update.kvf", "update.kvh"])
            self.assertEqual(doc["problem_count"], 0)
            run_ok("build", "--stub", "stub", "-o", "odd", "--unchecked",
                   *pkgs(p3="with_list.zip", p6="empty.zip"), cwd=d)
            rc, out, err = run("inspect", "--json", "odd", cwd=d)
            self.assertEqual(rc, 1, err)
            doc = json.loads(out)
            self.assertEqual(doc["program"], "ELF")
            self.assertEqual(doc["problem_count"], 2, out)
            self.assertIn("delete.lst", " ".join(doc["packages"][3]["problems"]))
            self.assertIn("no entries", " ".join(doc["packages"][6]["problems"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
