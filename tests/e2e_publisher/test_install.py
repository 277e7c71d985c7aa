"""kelvra-pack as installed: release takes the Windows stub installed with it
when --stub is not given (beside the program, or in ../share/kelvra-pack)."""
import os
import shutil
import unittest

import publisher_lib as lib
import test_errors


def tiny_builds(d):
    for k in range(1, 11):
        lib.write(os.path.join(d, f"b{k}", "game.exe"), b"MZ %d" % k)
        lib.write(os.path.join(d, f"b{k}", "data", "x.dat"), b"x%d" % k)
    return [os.path.join(d, f"b{k}") for k in range(1, 11)]


def run_installed(program, *args, cwd):
    saved = lib.PACK
    lib.PACK = program
    try:
        return lib.run(*args, cwd=cwd)
    finally:
        lib.PACK = saved


# (where the stub lies, relative to the folder of the program)
LAYOUTS = ["kelvra-updater.exe", "../share/kelvra-pack/kelvra-updater.exe"]


class InstalledStubTest(unittest.TestCase):
    def test_release_finds_the_installed_stub(self):
        for layout in LAYOUTS:
            with self.subTest(layout), lib.TempDir() as d:
                builds = tiny_builds(d)
                program = os.path.join(d, "usr", "bin", "kelvra-pack")
                os.makedirs(os.path.dirname(program))
                shutil.copy2(lib.PACK, program)
                rc, out, err = run_installed(program, "release", "-o", "out", *builds, cwd=d)
                self.assertEqual(rc, 2, out + err)
                self.assertIn("none installed beside kelvra-pack", err)
                stub = os.path.normpath(os.path.join(os.path.dirname(program), layout))
                lib.write(stub, test_errors.fake_stub("pe"))
                rc, out, err = run_installed(program, "release", "-o", "out", *builds, cwd=d)
                self.assertEqual(rc, 0, out + err)
                updater = os.path.join(d, "out", "kelvra-updater.exe")
                inspected = lib.run_ok("inspect", updater)
                self.assertIn("program: PE, not signed", inspected)
                self.assertNotIn("problem", inspected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
