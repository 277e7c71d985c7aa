"""kelvra-pack zip deflates several files at once: the package must not depend on
how many threads made it, must read back whole, and must stay smaller than what
zip -9 makes of the same files."""
import os
import random
import subprocess
import unittest
import zipfile

import publisher_lib as lib
from publisher_lib import run, run_ok


def words(rng, n):
    """Text with a vocabulary, as logs and scripts have: deflate finds work in it."""
    vocab = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(400)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(vocab) + rng.choice([b" ", b" ", b", ", b".\r\n"])
    return bytes(out[:n])


def make_files(d):
    """Files of every kind a package holds, many small ones among large ones so
    that the workers finish out of order."""
    rng = random.Random(12)
    files = {}
    for i in range(40):
        files[f"small{i:02}.txt"] = words(rng, rng.randint(0, 20_000))
    files["random.bin"] = rng.randbytes(700_000)
    files["empty.dat"] = b""
    files["mixed.pak"] = words(rng, 2_000_000) + rng.randbytes(300_000) + bytes(500_000)
    files["中文 名字.txt"] = "更新公告\r\n".encode("utf-8") * 3000
    # Large enough to be deflated in blocks on several workers at once.
    files["world.pak"] = words(rng, 9_000_000) + rng.randbytes(1_000_000) + words(rng, 500_000)
    files["one.bin"] = b"x"
    names = list(files)
    rng.shuffle(names)
    for name in names:
        lib.write(os.path.join(d, "in", name), files[name], mtime=1_700_000_000)
    return names, files


class DeflateTest(unittest.TestCase):
    def test_same_package_whatever_the_thread_count(self):
        with lib.TempDir() as d:
            names, files = make_files(d)
            paths = [os.path.join("in", n) for n in names]
            env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
            packages = {}
            for threads in ("1", "2", "7"):
                out = os.path.join(d, f"t{threads}.zip")
                run_ok("zip", "--threads", threads, "-o", out, *paths, cwd=d, env=env)
                packages[threads] = lib.read(out)
            self.assertEqual(packages["1"], packages["2"])
            self.assertEqual(packages["1"], packages["7"])
            # Without --threads (one per core) too.
            run_ok("zip", "-o", "default.zip", *paths, cwd=d, env=env)
            self.assertEqual(lib.read(os.path.join(d, "default.zip")), packages["1"])

            pkg = os.path.join(d, "t2.zip")
            t = subprocess.run(["unzip", "-t", pkg], capture_output=True, text=True, errors="replace")
            self.assertEqual(t.returncode, 0, t.stdout + t.stderr)
            z = zipfile.ZipFile(pkg)
            self.assertEqual([i.filename.encode("cp437").decode("gbk") for i in z.infolist()],
                             names)
            for info, name in zip(z.infolist(), names):
                with self.subTest(entry=name):
                    self.assertEqual(z.read(info), files[name])
                    shrunk = info.compress_type == zipfile.ZIP_DEFLATED
                    self.assertEqual(shrunk, info.compress_size < info.file_size)
            self.assertEqual(z.getinfo("random.bin").compress_type, zipfile.ZIP_STORED)

            # The updater's own reader, through the tool that shares it.
            run_ok("unzip", pkg, os.path.join(d, "out"), cwd=d)
            self.assertEqual(lib.tree_files(os.path.join(d, "out")),
                             {n: files[n] for n in names})

    def test_smaller_than_zip_9(self):
        with lib.TempDir() as d:
            names, _ = make_files(d)
            paths = [os.path.join("in", n) for n in names]
            run_ok("zip", "-o", "kp.zip", *paths, cwd=d)
            subprocess.run(["zip", "-q", "-9", "-X", "-j", "z9.zip", *paths], cwd=d, check=True)
            kp = os.path.getsize(os.path.join(d, "kp.zip"))
            z9 = os.path.getsize(os.path.join(d, "z9.zip"))
            self.assertLess(kp, z9)

    def test_thread_count_checked(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "a.txt"), b"a")
            for bad in ("0", "-1", "two", "", "257", "2x"):
                with self.subTest(threads=bad):
                    rc, _, err = run("zip", "--threads", bad, "-o", "p.zip", "a.txt", cwd=d)
                    self.assertEqual(rc, 2, err)
                    self.assertIn("--threads", err)
                    self.assertFalse(os.path.exists(os.path.join(d, "p.zip")))


if __name__ == "__main__":
    unittest.main()
