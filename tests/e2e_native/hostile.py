#!/usr/bin/env python3
"""Hostile and unlucky game folders against the POSIX updater, as a player's
machine or a careless release brings them: each case plants one bad state in
a small game at version 9, stamps an updater whose last package carries what
the case needs, runs it as a player would and checks what it left.

  hostile.py STUB PACK WORK [CASE ...]

STUB is the updater as linked, PACK the kelvra-pack of the same tree (its
`build --unchecked` stamps packages the publisher's checks would refuse, to
show that the run itself holds). Every case runs with a bound on its time: a
hang is a failure. The table printed at the end says which cases hold; the
exit status is 1 when any does not. Run it on an older updater to see which
of these states it mishandled.
"""
import os
import shutil
import stat
import subprocess
import sys
import zipfile

from kelvra_testing import data_archive as archive
from kelvra_testing.updater_runs import Hung, run_updater
from kelvra_testing.version_ini import current_version, write_version_ini

STUB = PACK = WORK = None
TIMEOUT = 30
DONE, NO_UPDATE = "完成", "不需要更新."


class Case:
    """A game folder, an outside folder beside it, and the last package."""

    def __init__(self, name):
        self.dir = os.path.join(WORK, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.game = os.path.join(self.dir, "game")
        self.outside = os.path.join(self.dir, "outside")
        self.tmp = os.path.join(self.dir, "tmp")
        for d in (self.game, self.outside, self.tmp):
            os.makedirs(d)
        data = os.path.join(self.dir, "src", "data")
        write(os.path.join(data, "old.dat"), b"old body")
        write(os.path.join(data, "keep.dat"), b"kept body")
        pack("pack", data, "-o", self.game, "--version", "9", "--as-game")
        write_version_ini(self.game, 9)
        write(os.path.join(self.outside, "x.dll"), b"outside")
        self.entries = []  # (ZipInfo or name, bytes)

    def path(self, *parts):
        return os.path.join(self.game, *parts)

    def add(self, name, data=b"", mode=None):
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.create_system = 3
        if mode is not None:
            info.external_attr = mode << 16
        self.entries.append((info, data))

    def add_update_pair(self, upper=False, index=None):
        """An update.kvh/update.kvf bringing new.dat (any index bytes given
        replace the real ones)."""
        src = os.path.join(self.dir, "src", "update")
        write(os.path.join(src, "new.dat"), b"new body")
        out = os.path.join(self.dir, "upd")
        pack("pack", src, "-o", out, "--version", "10")
        kvh, kvf = ("UPDATE.KVH", "UPDATE.KVF") if upper else ("update.kvh", "update.kvf")
        self.add(kvh, index if index is not None else read(os.path.join(out, "update.kvh")))
        self.add(kvf, read(os.path.join(out, "update.kvf")))

    def run(self, tmp_fifo=False):
        packages = []
        for i in range(9):
            p = os.path.join(self.dir, "pkg%d.zip" % i)
            with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
                if i < 8:
                    z.writestr("step%d.txt" % i, b"skipped at version 9")
                for info, data in self.entries if i == 8 else ():
                    z.writestr(info, data)
            packages.append(p)
        updater = os.path.join(self.dir, "updater")
        pack("build", "--unchecked", "--stub", STUB, "-o", updater, *packages)
        env = dict(os.environ, TMPDIR=self.tmp, KELVRA_REGISTRY_FILE=os.path.join(self.dir, "none"),
                   XDG_STATE_HOME=os.path.join(self.dir, "state"))
        if tmp_fifo:
            os.mkfifo(os.path.join(self.tmp, "Kelvra_Updater.lock"))
        r = run_updater([updater, "--dir", self.game], env=env, timeout=TIMEOUT)
        self.code, self.lines = r.returncode, r.lines
        self.last = self.lines[-1] if self.lines else ""
        return self

    def archive_names(self):
        idx = archive.read_index_file(self.path("data.kvh"))
        return {path.decode("gbk") for path, _ in archive.walk(idx.root)}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pack(*args):
    # The unchecked build says what it would refuse; the cases mean it.
    subprocess.run([PACK, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def names(folder):
    return sorted(os.listdir(folder))


# Each case returns a list of what is wrong (empty: it holds).

def case_file_renamed_in_case(c):
    write(c.path("Game.exe"), b"old game")
    c.add("game.exe", b"new game")
    c.run()
    spellings = [n for n in names(c.game) if n.lower() == "game.exe"]
    return [] if spellings == ["Game.exe"] and read(c.path("Game.exe")) == b"new game" else \
        ["game.exe spelled %s after the run" % spellings]


def case_folder_renamed_in_case(c):
    write(c.path("Bin", "x.dll"), b"old")
    c.add("bin/x.dll", b"new")
    c.run()
    spellings = [n for n in names(c.game) if n.lower() == "bin"]
    return [] if spellings == ["Bin"] and read(c.path("Bin", "x.dll")) == b"new" else \
        ["the folder spelled %s after the run" % spellings]


def case_update_pair_in_capitals(c):
    c.add_update_pair(upper=True)
    c.run()
    wrong = [] if "new.dat" in c.archive_names() else ["UPDATE.KVH/UPDATE.KVF never merged"]
    left = [n for n in names(c.game) if n.lower().startswith("update.kv")]
    return wrong + (["left in the game: %s" % left] if left else [])


def case_delete_list_in_capitals(c):
    c.add("DELETE.LST", b"old.dat\r\n")
    c.run()
    wrong = ["DELETE.LST never applied"] if "old.dat" in c.archive_names() else []
    return wrong + (["DELETE.LST left"] if os.path.exists(c.path("DELETE.LST")) else [])


def case_delete_list_that_cannot_be_read(c):
    os.makedirs(c.path("delete.lst"))
    c.run()
    return [] if c.code == 1 and c.last.endswith("c103") else \
        ["an unreadable list taken as none: %d %r" % (c.code, c.last)]


def case_lock_is_a_fifo(c):
    os.mkfifo(c.path("KelvraUpdate.lock"))
    c.run()
    return [] if c.code != 0 else ["ran beside a lock it could not hold: %r" % c.last]


def case_start_lock_is_a_fifo(c):
    c.add("notice.txt", b"n")
    c.run(tmp_fifo=True)
    return []  # ending at all is the point: a hang raises Hung


def case_entry_named_version_ini(c):
    c.add("Version.ini", b"[Version]\r\nCheckVersion=2\r\nCurrentVersion=10\r\n")
    c.add_update_pair(index=b"KVH not an index")
    c.run()
    v = current_version(c.game)
    return [] if c.code == 1 and v == "9" else \
        ["after a failed step CurrentVersion is %s (%d %r)" % (v, c.code, c.last)]


def case_entry_named_like_the_lock(c):
    c.add("kelvraupdate.LOCK", b"not a lock")
    c.run()
    locks = [n for n in names(c.game) if n.lower() == "kelvraupdate.lock"]
    sizes = [os.path.getsize(c.path(n)) for n in locks]
    return [] if sizes in ([], [0]) else ["the entry wrote the lock: %s %s" % (locks, sizes)]


def case_folder_mode_without_write(c):
    c.add("bin/", mode=stat.S_IFDIR | 0o555)
    c.add("bin/x.dll", b"x")
    c.run()
    mode = stat.S_IMODE(os.stat(c.path("bin")).st_mode)
    return [] if mode & 0o700 == 0o700 else ["bin/ left at %o: the owner is locked out" % mode]


def case_data_file_shorter_than_its_index(c):
    c.add_update_pair()
    with open(c.path("data.kvf"), "r+b") as f:
        f.truncate(4)
    before = read(c.path("data.kvf")), read(c.path("data.kvh"))
    c.run()
    after = read(c.path("data.kvf")), read(c.path("data.kvh"))
    wrong = [] if c.code == 1 and c.last.endswith("c105") else ["%d %r" % (c.code, c.last)]
    return wrong + ([] if after == before else ["the damaged archive was written to"])


def case_folder_link_out_of_the_game(c):
    os.symlink(c.outside, c.path("bin"))
    c.add("bin/x.dll", b"planted")
    c.run()
    return [] if read(os.path.join(c.outside, "x.dll")) == b"outside" else \
        ["wrote through the link into the outside folder"]


def case_file_link_out_of_the_game(c):
    os.symlink(os.path.join(c.outside, "x.dll"), c.path("x.dll"))
    c.add("x.dll", b"planted")
    c.run()
    return [] if read(os.path.join(c.outside, "x.dll")) == b"outside" else \
        ["wrote through the link to the outside file"]


def case_read_only_file_replaced(c):
    write(c.path("ro.txt"), b"old")
    os.chmod(c.path("ro.txt"), 0o444)
    c.add("ro.txt", b"new")
    c.run()
    return [] if c.code == 0 and read(c.path("ro.txt")) == b"new" else \
        ["%d %r, ro.txt %r" % (c.code, c.last, read(c.path("ro.txt")))]


CASES = {name[len("case_"):]: f for name, f in sorted(globals().items()) if name.startswith("case_")}


def main():
    global STUB, PACK, WORK
    if len(sys.argv) < 4 or any(n not in CASES for n in sys.argv[4:]):
        sys.exit("usage: hostile.py STUB PACK WORK [%s ...]" % "|".join(CASES))
    STUB, PACK, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
    failed = 0
    for name in sys.argv[4:] or CASES:
        try:
            wrong = CASES[name](Case(name))
        except Hung as e:
            wrong = [str(e)]
        failed += bool(wrong)
        print("%-40s %s" % (name, "holds" if not wrong else "FAILS: " + "; ".join(wrong)), flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
