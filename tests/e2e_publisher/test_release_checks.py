"""`kelvra-pack release` as a release engineer meets it: the same packages from
a copy of the builds, nothing left behind by an interrupted run, mistakes
refused before anything is deflated, a JSON document on failure, names shown
readably, and the updater's own state never shipped."""
import json
import os
import random
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

import publisher_lib as lib
import test_errors
from publisher_lib import run, run_ok

EPOCH = 1_650_000_000


def make_builds(base, mtime=1_700_000_000, version_ini=False):
    """Ten small builds base/b1..b10; each changes game.exe and data/x.dat."""
    for k in range(1, 11):
        b = os.path.join(base, f"b{k}")
        lib.write(os.path.join(b, "game.exe"), b"MZ game %d" % k, mtime=mtime + k)
        lib.write(os.path.join(b, "data", "x.dat"), b"x%d" % k * 50, mtime=mtime + k)
        lib.write(os.path.join(b, "data", "sub", "same.dat"), b"same" * 10, mtime=mtime)
        if version_ini:
            lib.write(os.path.join(b, "Version.ini"),
                      b"[Version]\r\nCheckVersion=2\r\nCurrentVersion=%d\r\n" % k)
    lib.write(os.path.join(base, "stub"), test_errors.fake_stub("elf"))


def builds(base, **swap):
    return [os.path.join(base, swap.get(f"b{k}", f"b{k}")) for k in range(1, 11)]


def release(base, out, *extra, env=None, order=None):
    return run("release", "--stub", os.path.join(base, "stub"), "-o", os.path.join(base, out),
               *extra, *(order or builds(base)), env=env)


def packages(out):
    return [lib.read(os.path.join(out, "packages", f"pkg{i}.zip")) for i in range(9)]


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".tmp"))


class ReproducibleTest(unittest.TestCase):
    def test_a_copy_with_other_times_gives_the_same_packages(self):
        with lib.TempDir() as d:
            make_builds(d)
            copy = os.path.join(d, "copy")
            os.makedirs(copy)
            for k in range(1, 11):
                shutil.copytree(os.path.join(d, f"b{k}"), os.path.join(copy, f"b{k}"),
                                copy_function=shutil.copyfile)
            for folder, _, names in os.walk(copy):
                for n in names:
                    os.utime(os.path.join(folder, n), (1_760_000_000, 1_760_000_000))
            shutil.copy(os.path.join(d, "stub"), os.path.join(copy, "stub"))
            made = {}
            for epoch in (None, str(EPOCH)):
                env = dict(os.environ)
                env.pop("SOURCE_DATE_EPOCH", None)
                if epoch:
                    env["SOURCE_DATE_EPOCH"] = epoch
                for name, base in (("builds", d), ("copy", copy)):
                    rc, out, err = release(base, f"r-{epoch}", env=env)
                    self.assertEqual(rc, 0, out + err)
                    made[epoch, name] = packages(os.path.join(base, f"r-{epoch}"))
            # The copies' times reach the packages unless the epoch clamps them.
            self.assertNotEqual(made[None, "builds"], made[None, "copy"])
            self.assertEqual(made[str(EPOCH), "builds"], made[str(EPOCH), "copy"])


def make_uneven_builds(base):
    """Ten builds whose steps differ in size, made to be run side by side: a
    9 MiB level file (deflated in blocks) edited in steps 2 and 6, a 1.5 MiB
    program changed by a few bytes in every step (a delta with --delta), a
    Chinese-named loose file, and data/ changed in every step but 4 and 7."""
    rnd = random.Random(7)
    words = [b"sword ", b"npc ", b"quest ", b"\xe5\x9c\xb0\xe5\x9b\xbe ", b"42 ", b"\r\n"]
    level = bytearray(b"".join(rnd.choices(words, k=2_200_000))[:9 * 1024 * 1024])
    program = bytearray(b"MZ" + b"".join(rnd.choices(words, k=300_000))[:1_500_000])
    versions = {}
    for k in range(1, 11):
        if k in (4, 8):
            for at in (len(level) // 5, len(level) * 3 // 4):
                level[at:at + 2000] = rnd.randbytes(2000)
        program[1000 * k:1000 * k + 8] = b"build %02d" % k
        files = {"game.exe": bytes(program), "maps/level.pak": bytes(level),
                 "说明.txt": "版本 %d\r\n".encode("utf-8") % k if k % 3 else "版本\r\n".encode(),
                 "data/sub/same.dat": b"same" * 100}
        data_version = k if k not in (6, 9) else k - 1  # steps 4 and 7 leave data/ alone
        for n in range(data_version % 4 + 1):
            noise = random.Random(data_version * 10 + n).randbytes(200)
            files[f"data/t{n}/e.dat"] = noise + b"v%d" % data_version * 300
        versions[k] = files
        for path, data in files.items():
            lib.write(os.path.join(base, f"b{k}", path), data, mtime=1_700_000_000 + k)
    lib.write(os.path.join(base, "stub"), test_errors.fake_stub("elf"))
    return versions


def package_contents(path):
    """Entry name (the names' code page decoded) -> bytes."""
    with zipfile.ZipFile(path) as z:
        return {i.filename.encode("cp437").decode("gbk"): z.read(i) for i in z.infolist()}


def tree(folder):
    out = {}
    for where, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(where, n)
            out[os.path.relpath(p, folder)] = lib.read(p)
    return out


class ThreadsTest(unittest.TestCase):
    """Packages are made side by side, each on the cores the others leave:
    whatever --threads is, the same packages, updater and installation, and
    each package holds its own step's changes."""

    def test_same_release_whatever_the_threads(self):
        with lib.TempDir() as d:
            versions = make_uneven_builds(d)
            for mode in ([], ["--delta"]):
                made = {}
                for threads in ("1", "2", "5"):
                    out, game = os.path.join(d, f"r{threads}"), os.path.join(d, f"g{threads}")
                    shutil.rmtree(out, ignore_errors=True)
                    shutil.rmtree(game, ignore_errors=True)
                    rc, _, err = release(d, out, "--quiet", "--threads", threads, "--game", game,
                                         *mode)
                    self.assertEqual(rc, 0, err)
                    doc = json.loads(lib.read(os.path.join(out, "release.json")))
                    made[threads] = (packages(out), lib.read(os.path.join(out, "stub")),
                                     doc["packages"], tree(game))
                for threads in ("2", "5"):
                    for part, what in enumerate(("packages", "updater", "release.json",
                                                 "installation")):
                        with self.subTest(mode=mode, threads=threads, part=what):
                            self.assertTrue(made[threads][part] == made["1"][part])
                self.check_contents(versions, os.path.join(d, "r5"), made["5"][2], mode)

    def check_contents(self, versions, out, steps, mode):
        for i, step in enumerate(steps):
            new, old = versions[i + 2], versions[i + 1]
            entries = package_contents(os.path.join(out, "packages", f"pkg{i}.zip"))
            loose = {p for p in new if not p.startswith("data/") and new[p] != old.get(p)}
            deltas = {p for p in loose if mode and p in ("game.exe", "maps/level.pak")}
            self.assertEqual(sorted(step["loose_delta"]), sorted(deltas), i)
            for p in loose:
                name = p.replace("/", "\\")
                if p in deltas:
                    self.assertIn(name + ".kvdelta", entries, i)
                else:
                    self.assertEqual(entries[name], new[p], (i, p))
            data = {p: b for p, b in new.items() if p.startswith("data/") and b != old.get(p)}
            if not data:
                self.assertNotIn("update.kvf", entries, i)
                continue
            kvf = entries["update.kvf"]
            self.assertEqual(len(kvf), sum(len(b) + 1 for b in data.values()), i)
            for p, body in data.items():
                self.assertIn(body + b"\0", kvf, (i, p))


class InterruptTest(unittest.TestCase):
    def test_a_signal_leaves_nothing_and_dead_runs_leftovers_go(self):
        with lib.TempDir() as d:
            make_builds(d)
            # Enough to deflate that the run is still working when the signal comes.
            text = b"".join(b"row %d of a table that compresses;" % i for i in range(2_000_000))
            lib.write(os.path.join(d, "b2", "data", "big.pak"), text)
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(signal=sig.name):
                    p = subprocess.Popen(
                        [lib.PACK, "release", "--threads", "1", "--stub", "stub", "-o", "r",
                         *builds(d)], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    while not leftovers(d) and p.poll() is None:
                        time.sleep(0.02)
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=120)
                    self.assertEqual(p.returncode, -sig, err)
                    self.assertEqual(leftovers(d), [])
                    self.assertFalse(os.path.exists(os.path.join(d, "r")))
            # What killed runs left: removed once a run succeeds; a live run's is kept.
            ended = subprocess.run(["sh", "-c", "echo $$"], capture_output=True, text=True)
            dead = f"r.{int(ended.stdout)}.0.tmp"
            live = f"r.{os.getpid()}.3.tmp"
            for name in (dead, live):
                lib.write(os.path.join(d, name, "packages", "pkg0.zip"), b"half")
            os.remove(os.path.join(d, "b2", "data", "big.pak"))
            run_ok("release", "--stub", "stub", "-o", "r", *builds(d), cwd=d)
            self.assertEqual(leftovers(d), [live])


class MistakesTest(unittest.TestCase):
    """Each row: how the builds are given, and the words of the refusal (exit 1,
    nothing written, no package made first)."""

    def test_refused_before_deflating(self):
        with lib.TempDir() as d:
            make_builds(d, version_ini=True)
            shutil.copytree(os.path.join(d, "b8"), os.path.join(d, "b8copy"))
            os.remove(os.path.join(d, "b8copy", "Version.ini"))
            lib.write(os.path.join(d, "huge", "game.exe"), b"MZ huge")
            lib.write(os.path.join(d, "huge", "Version.ini"), b"[version]\ncurrentversion = 2\n")
            os.makedirs(os.path.join(d, "huge", "data"))
            for n in ("a", "b"):
                with open(os.path.join(d, "huge", "data", f"{n}.bin"), "wb") as f:
                    f.truncate(2_500_000_000)  # sparse: no disk
            b1 = os.path.join(d, "b1")
            rows = [
                ("the same build ten times", [b1] * 10,
                 ("build 2: " + b1 + ": the same folder as build 1",
                  "build 10: " + b1 + ": the same folder as build 1")),
                ("builds 9 and 10 swapped", builds(d, b9="b10", b10="b9"),
                 ("b10/Version.ini: CurrentVersion=10, but the build is given as version 9",
                  "b9/Version.ini: CurrentVersion=9, but the build is given as version 10")),
                ("a step with no change", builds(d, b9="b8copy"),
                 "package 7 (build 8 -> build 9): the two builds hold the same files"),
                ("a step larger than a package entry holds", builds(d, b2="huge"),
                 ("package 0 (build 1 -> build 2): the changes to data/ come to 5000000002",
                  "4 GiB - 1")),
            ]
            for what, order, words in rows:
                with self.subTest(what):
                    rc, out, err = release(d, "r", order=order)
                    self.assertEqual(rc, 1, out + err)
                    for w in words if isinstance(words, tuple) else (words,):
                        self.assertIn(w, err)
                    self.assertNotRegex(out + err, r"\): \d+ entr(y|ies), ")  # no package was made
                    self.assertEqual(leftovers(d), [])
                    self.assertFalse(os.path.exists(os.path.join(d, "r")))
            # A step that only removes a file changes something.
            shutil.copytree(os.path.join(d, "b8copy"), os.path.join(d, "b8less"))
            os.remove(os.path.join(d, "b8less", "data", "sub", "same.dat"))
            rc, out, err = release(d, "r", order=builds(d, b9="b8less"))
            self.assertEqual(rc, 0, err)
            shutil.rmtree(os.path.join(d, "r"))
            # Asked for, the empty step ships: an update pair recording version 9.
            rc, out, err = release(d, "r", "--allow-empty", order=builds(d, b9="b8copy"))
            self.assertEqual(rc, 0, err)
            with zipfile.ZipFile(os.path.join(d, "r", "packages", "pkg7.zip")) as z:
                self.assertEqual(z.namelist(), ["update.kvf", "update.kvh"])

    def test_versions_in_order_ship_without_their_version_ini(self):
        with lib.TempDir() as d:
            make_builds(d, version_ini=True)
            rc, out, err = release(d, "r", "--game", os.path.join(d, "game"))
            self.assertEqual(rc, 0, err)
            self.assertIn("note: the builds' Version.ini are not shipped", err)
            for i in range(9):
                with zipfile.ZipFile(os.path.join(d, "r", "packages", f"pkg{i}.zip")) as z:
                    self.assertEqual(sorted(z.namelist()), ["game.exe", "update.kvf", "update.kvh"])
            # The installation says version 1, not build 1's own record.
            self.assertIn(b"CurrentVersion=1\r\n", lib.read(os.path.join(d, "game", "Version.ini")))

    def test_unreadable_file_is_named_before_any_package(self):
        with lib.TempDir() as d:
            make_builds(d)
            secret = os.path.join(d, "b7", "data", "sub", "secret.dat")
            lib.write(secret, b"only for root")
            os.chmod(secret, 0)
            prefix = []
            if os.geteuid() == 0:
                # Root reads any file: run the tool as nobody, who can reach the rest.
                os.chmod(d, 0o777)
                for folder, dirs, _ in os.walk(d):
                    for n in dirs:
                        os.chmod(os.path.join(folder, n), 0o777)
                prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            p = subprocess.run(prefix + [lib.PACK, "release", "--stub", "stub", "-o", "r",
                                         *builds(d)], cwd=d, capture_output=True, text=True)
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertIn(f"build 7: {secret}: cannot be read", p.stderr)
            self.assertNotRegex(p.stdout + p.stderr, r"\): \d+ entr(y|ies), ")


class JsonOnFailureTest(unittest.TestCase):
    def test_every_json_command_prints_a_document_when_it_fails(self):
        with lib.TempDir() as d:
            make_builds(d)
            lib.write(os.path.join(d, "notindex.kvh"), b"not an index")
            rows = [
                (["release", "--json", "--stub", "stub", "-o", "r", *builds(d, b3="gone")], 1,
                 "build 3"),
                (["release", "--json", "--stub", "stub", "-o", "r", "b1"], 2, "needs the 10 builds"),
                (["list", "--json", "notindex.kvh"], 1, "notindex.kvh"),
                (["inspect", "--json", "missing.exe"], 1, "missing.exe"),
                (["verify", "--json", "--frob", "x"], 2, "unknown option '--frob'"),
            ]
            for args, status, words in rows:
                with self.subTest(" ".join(args[:2])):
                    rc, out, err = run(*args, cwd=d)
                    self.assertEqual(rc, status, out + err)
                    doc = json.loads(out)
                    self.assertFalse(doc["ok"])
                    self.assertEqual(doc["exit_status"], status)
                    self.assertIn(words, doc["error"])


class HabitsTest(unittest.TestCase):
    def test_help_version_quiet_and_plain_counts(self):
        with lib.TempDir() as d:
            make_builds(d)
            rc, out, _ = run("help", "release")
            self.assertEqual(rc, 0)
            self.assertTrue(out.startswith("usage: kelvra-pack release"), out)
            for option in ("--quiet", "--threads", "--allow-empty"):
                self.assertIn(option, out)
            self.assertEqual(run("help", "frobnicate")[0], 2)
            rc, out, _ = run("--version")
            self.assertEqual(rc, 0)
            self.assertRegex(out, r"^kelvra-pack \d+\.\d+\.\d+\n$")
            # A loose file left behind is a warning, which --quiet does not hide.
            os.remove(os.path.join(d, "b10", "game.exe"))
            lib.write(os.path.join(d, "b10", "game2.exe"), b"MZ renamed")
            rc, out, err = release(d, "r", "--quiet")
            self.assertEqual((rc, out), (0, ""), err)
            self.assertIn("warning: game.exe (build 9) is not in build 10", err)
            # Tiny work prints no progress, and one entry is one entry.
            rc, out, err = run("zip", "-o", "one.zip", "b1/game.exe", cwd=d)
            self.assertEqual((rc, err), (0, ""))
            self.assertIn("one.zip: 1 entry,", out)

    def test_a_name_the_code_page_lacks_points_at_codepage(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "in", "Björk.ogg"), b"music")
            rc, _, err = run("pack", "in", "-o", "out", "--version", "2", cwd=d)
            self.assertEqual(rc, 1, err)
            self.assertIn("cannot be written in code page 936 (GBK)", err)
            self.assertIn("--codepage", err)
            run_ok("pack", "in", "-o", "out", "--version", "2", "--codepage", "1252", cwd=d)


class ShownNamesTest(unittest.TestCase):
    def test_every_bad_name_is_its_own_escaped_problem(self):
        with lib.TempDir() as d:
            names = [b"esc\x1b[31mred.dat", b"bell\x07.dat", b"bad\xff.dat", b"bad\xfe.dat",
                     b"half\xe4\xb8.dat"]
            for n in names:
                lib.write(os.path.join(d.encode(), b"in", b"sub", n), b"n")
            rc, _, err = run("pack", "in", "-o", "out", "--version", "2", cwd=d)
            self.assertEqual(rc, 1, err)
            self.assertIn("5 problems", err)
            for shown in ("esc\\x1B[31mred.dat", "bell\\x07.dat", "bad\\xFF.dat", "bad\\xFE.dat",
                          "half\\xE4\\xB8.dat"):
                self.assertIn(f"sub/{shown}", err)
            self.assertNotIn("\x1b", err)
            self.assertNotIn("\x07", err)


class StateEntriesTest(unittest.TestCase):
    """Packages whose entries would overwrite what the updater believes."""

    def test_build_and_inspect_refuse_state_entries_in_any_case(self):
        with lib.TempDir() as d:
            test_errors.setup_package_set(d)
            with zipfile.ZipFile(os.path.join(d, "pkg2.zip")) as z:
                pair = {n: z.read(n) for n in ("update.kvf", "update.kvh")}
            ini = b"[Version]\r\nCurrentVersion=10\r\n"
            rows = [("Version.ini", dict(pair, **{"VERSION.ini": ini}),
                     "would overwrite Version.ini"),
                    ("the lock", dict(pair, **{"kelvraUpdate.LOCK": b""}),
                     "would replace KelvraUpdate.lock"),
                    ("an index without its data", {"UPDATE.KVH": pair["update.kvh"]},
                     "update.kvh without update.kvf"),
                    ("a deletion list too early", dict(pair, **{"Delete.Lst": b"x.dat\r\n"}),
                     "delete.lst in package 2")]
            for what, entries, words in rows:
                with self.subTest(what):
                    pkg = os.path.join(d, "state.zip")
                    with zipfile.ZipFile(pkg, "w") as z:
                        for n, data in entries.items():
                            z.writestr(n, data)
                    args = ["build", "--stub", "stub", "-o", "u"] + test_errors.pkgs(p2=pkg)
                    rc, _, err = run(*args, cwd=d)
                    self.assertEqual(rc, 1, err)
                    self.assertIn(f"package 2 ({pkg}): ", err)
                    self.assertIn(words, err)
                    self.assertFalse(os.path.exists(os.path.join(d, "u")))
                    run_ok(*args[:5], "--unchecked", *args[5:], cwd=d)
                    rc, out, _ = run("inspect", "u", cwd=d)
                    self.assertEqual(rc, 1, out)
                    self.assertIn(words, out)
                    os.remove(os.path.join(d, "u"))

if __name__ == "__main__":
    unittest.main(verbosity=2)
