#!/usr/bin/env python3
"""Installs a build tree into a scratch folder and refuses any installed file,
or any other program named, that carries the fault layer's strings.

    check_installed.py BUILD_TREE SCRATCH [PROGRAM...]

The fault layer reads KELVRA_FAULT* and KELVRA_POWER_JOURNAL: in a program a
player or a release pipeline runs, a variable left in the environment would
make it fail on purpose or append to any file it names.
"""
import os
import shutil
import subprocess
import sys

from kelvra_testing.test_hooks import hooks_in


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tree, scratch, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(scratch, ignore_errors=True)
    subprocess.run(["cmake", "--install", tree, "--prefix", scratch, "--component", "publisher"], check=True,
                   stdout=subprocess.DEVNULL)
    installed = [os.path.join(folder, name) for folder, _, names in os.walk(scratch) for name in names]
    if not installed:
        print("nothing was installed from %s" % tree)
        return 1
    bad = 0
    for path in installed + programs:
        with open(path, "rb") as f:
            hooks = hooks_in(f.read())
        print("%s: %s" % (path, "carries test hooks %s" % hooks if hooks else "no test hooks"))
        bad += bool(hooks)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
