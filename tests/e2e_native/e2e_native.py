#!/usr/bin/env python3
"""The POSIX updater end to end, on the sample game of kelvra_testing.sample_game.

  e2e_native.py setup    STUB PACK WORK HOOKED_STUB   sample game, packages and the updaters
  e2e_native.py SCENARIO STUB PACK WORK HOOKED_STUB   one scenario (see SCENARIOS)

HOOKED_STUB is the updater with the fault layer (kelvra-updater-hooked), for
the scenarios that inject faults; every other run is of STUB, as players get it.

Every scenario copies the sample installation into a folder of its own, runs
the updater the user would run (with its own lock folder and registry file),
and compares the result with the sample's builds: every file of the folder and
every entry of its data archive.
"""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import zipfile

from kelvra_testing import data_archive as archive
from kelvra_testing import sample_game
from kelvra_testing.game_folder import tree_digests
from kelvra_testing.updater_runs import run_updater
from kelvra_testing.version_ini import current_version, write_version_ini

FILES = 400  # data-archive entries at version 1
DAMAGED_PACKAGE = 4  # package 4 takes 5 -> 6

STUB, PACK, WORK, HOOKED_STUB = None, None, None, None


def sample():
    return os.path.join(WORK, "sample")


def updater(kind="good"):
    return os.path.join(WORK, "updaters", kind)


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def expect(cond, text):
    if not cond:
        fail(text)


def setup():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "updaters"))
    print(sample_game.describe(sample(), sample_game.make(PACK, sample(), FILES)), flush=True)
    packages = [os.path.join(sample(), "packages", "pkg%d.zip" % i) for i in range(9)]
    subprocess.run([PACK, "build", "--stub", STUB, "-o", updater(), *packages], check=True)
    subprocess.run([PACK, "build", "--stub", HOOKED_STUB, "-o", updater("hooked"), *packages], check=True)
    # A package damaged in the middle of its compressed data.
    damaged = os.path.join(WORK, "damaged.zip")
    data = bytearray(open(packages[DAMAGED_PACKAGE], "rb").read())
    data[len(data) // 2] ^= 0xA5
    open(damaged, "wb").write(bytes(data))
    bad = list(packages)
    bad[DAMAGED_PACKAGE] = damaged
    subprocess.run([PACK, "build", "--stub", STUB, "-o", updater("damaged"), *bad], check=True)
    # A download cut short: the last package lacks its end.
    whole = open(updater(), "rb").read()
    open(updater("cut"), "wb").write(whole[:-1000])
    os.chmod(updater("cut"), 0o755)
    # The program as linked, without packages.
    shutil.copy(STUB, updater("stub"))


class Scenario:
    """A copy of the sample installation and the environment to update it in."""

    def __init__(self, name):
        self.dir = os.path.join(WORK, "run", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.game = os.path.join(self.dir, "game")
        shutil.copytree(os.path.join(sample(), "game"), self.game)
        self.registry = os.path.join(self.dir, "registry.ini")
        self.set_registry(self.game)
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmp)
        # The run's log goes to a state folder of the scenario's own, not the
        # home folder of whoever runs the tests.
        self.state = os.path.join(self.dir, "state")
        self.env = dict(os.environ, KELVRA_REGISTRY_FILE=self.registry, TMPDIR=self.tmp,
                        XDG_STATE_HOME=self.state)

    def set_registry(self, path):
        with open(self.registry, "w", newline="") as f:
            f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra]\r\npath=%s\r\n" % path)

    def version_ini(self, current, check=2):
        write_version_ini(self.game, current, check)

    def current_version(self):
        return current_version(self.game)

    def run(self, kind="good", args=(), stdin=subprocess.DEVNULL):
        r = run_updater([updater(kind), *args], env=self.env, stdin=stdin)
        print("$ %s %s -> %d\n%s" % (kind, " ".join(args), r.returncode, r.output), flush=True)
        return r.returncode, r.lines

    def snapshot(self):
        return tree_digests(self.game)

    def check_final(self):
        problems = sample_game.check(PACK, sample(), self.game)
        for p in problems:
            print("  " + p)
        expect(not problems, "the game differs from version 10 in %d places" % len(problems))


def status(string_id, code=""):
    texts = {102: "Kelvra没有正常安装.", 103: "不是可更新的本地版本.", 104: "解压缩文件的硬盘空间不足.",
             105: "解压缩失败.", 106: "更新所需的内存不足.", 107: "文件信息存储失败.", 109: "不需要更新.",
             110: "完成", 112: "正在执行更新.", 113: "游戏正在运行中.请结束游戏后重试."}
    return texts[string_id] + code


def steps_shown(lines):
    return [l[len("step "):] for l in lines if l.startswith("step ")]


def scenario_full():
    s = Scenario("full")
    code, lines = s.run()  # the folder from the registry file
    expect(code == 0, "exit status %d" % code)
    expect(steps_shown(lines) == ["%d/9" % i for i in range(1, 10)], "steps %s" % steps_shown(lines))
    expect(lines[-1] == "Kelvra Updater: " + status(110), "last line %r" % lines[-1])
    s.check_final()
    # Once current, the next run has nothing to do and changes nothing.
    before = s.snapshot()
    code, lines = s.run()
    expect(code == 0 and lines[-1] == "Kelvra Updater: " + status(109), "second run: %d %r" % (code, lines[-1:]))
    expect(s.snapshot() == before, "the second run changed the folder")


def scenario_resume():
    # An installation at version 4, as an earlier run left it (steps 1 to 3
    # done), updated with --dir instead of the registry.
    s = Scenario("resume")
    s.set_registry("/nowhere")
    shutil.rmtree(s.game)
    os.makedirs(s.game)
    builds = os.path.join(sample(), "builds")
    subprocess.run([PACK, "pack", os.path.join(builds, "v4", "data"), "-o", s.game, "--version", "4",
                    "--as-game"], check=True, stdout=subprocess.DEVNULL)
    for name in os.listdir(os.path.join(builds, "v4", "loose")):
        shutil.copy(os.path.join(builds, "v4", "loose", name), s.game)
    s.version_ini(4)
    code, lines = s.run(args=("--dir", s.game))
    expect(code == 0, "exit status %d" % code)
    expect(steps_shown(lines) == ["%d/6" % i for i in range(1, 7)], "steps %s" % steps_shown(lines))
    s.check_final()


def scenario_failures():
    # (case, CheckVersion, CurrentVersion (None: no such line), updater, last line)
    cases = [
        ("c10", None, 1, "good", status(102, "c10")),
        ("c11", 3, 1, "good", status(103, "c11")),
        ("c3", 2, None, "good", status(102, "c3")),
        ("c5", 2, "abc", "good", status(103, "c5")),
        ("c12 cut", 2, 1, "cut", status(105, "c12")),
        ("c12 stub", 2, 1, "stub", status(105, "c12")),
    ]
    for name, check, current, kind, want in cases:
        s = Scenario("fail-" + name.replace(" ", "-"))
        s.version_ini(current, check)
        before = s.snapshot()
        code, lines = s.run(kind)
        expect(code == 1, "%s: exit status %d" % (name, code))
        expect(lines and lines[-1] == want, "%s: last line %r, want %r" % (name, lines[-1:], want))
        expect(s.snapshot() == before, "%s: the folder changed" % name)

    # No registry value and no terminal to ask on: the message, then nothing chosen.
    s = Scenario("fail-registry")
    os.remove(s.registry)
    code, lines = s.run()
    expect(code == 1, "registry: exit status %d" % code)
    expect(lines[0] == status(102) + " 浏览", "registry: first line %r" % lines[0])
    expect(lines[-1] == status(102, "c10"), "registry: last line %r" % lines[-1])

    # A damaged package: the steps before it are done and recorded, the step
    # fails with c7, and the whole updater finishes the job afterwards.
    s = Scenario("fail-c7")
    code, lines = s.run("damaged")
    expect(code == 1, "c7: exit status %d" % code)
    expect(lines[-1] == status(105, "c7"), "c7: last line %r" % lines[-1])
    expect(s.current_version() == str(DAMAGED_PACKAGE + 1), "c7: CurrentVersion %s" % s.current_version())
    # The player's log of the run names the failure and its cause.
    with open(os.path.join(s.state, "kelvra", "update.log"), encoding="utf-8") as f:
        log = f.read()
    expect("failed (c7): " in log, "c7: the log does not name it:\n" + log)
    code, lines = s.run()
    expect(code == 0, "after c7: exit status %d" % code)
    expect(steps_shown(lines)[0] == "1/5", "after c7: steps %s" % steps_shown(lines))
    s.check_final()


def scenario_out_of_memory():
    """106c8 where the data archive runs out of memory reading the index (the
    harness's alloc fault): in the step's merge the step is not recorded; in
    the final deletion list version 10 is, and the next run applies the list."""
    # From version 1 each step with an update pair loads data.kvh once; the
    # last step has one, and the deletion list loads it once more.
    merges = 0
    for i in range(9):
        with zipfile.ZipFile(os.path.join(sample(), "packages", "pkg%d.zip" % i)) as z:
            merges += "update.kvh" in z.namelist()
    cases = ((str(merges), "9", status(110)), (str(merges + 1), "10", status(109)))
    for nth, want_version, rerun_last in cases:
        s = Scenario("oom-" + nth)
        env = s.env
        s.env = dict(env, KELVRA_FAULT="alloc:%s:data.kvh" % nth)
        code, lines = s.run("hooked")
        s.env = env
        expect(code == 1 and lines[-1] == status(106, "c8"), "alloc %s: %d %r" % (nth, code, lines[-1:]))
        expect(s.current_version() == want_version, "alloc %s: CurrentVersion %s" % (nth, s.current_version()))
        expect(os.path.exists(os.path.join(s.game, "delete.lst")), "alloc %s: the list is gone" % nth)
        code, lines = s.run()
        expect(code == 0 and lines[-1] == "Kelvra Updater: " + rerun_last, "alloc %s rerun: %d %r" % (nth, code, lines[-1:]))
        s.check_final()
    # The updater players get has no fault layer: the same variables, and a
    # journal, change nothing.
    s = Scenario("oom-ignored")
    journal = os.path.join(s.dir, "journal")
    s.env = dict(s.env, KELVRA_FAULT="alloc:1:data.kvh", KELVRA_POWER_JOURNAL=journal)
    code, lines = s.run()
    expect(code == 0 and lines[-1] == "Kelvra Updater: " + status(110), "without hooks: %d %r" % (code, lines[-1:]))
    expect(not os.path.exists(journal), "the updater without hooks kept a journal")
    s.check_final()


def plant_long_free_list(game, records=701):
    """More free ranges in data.kvh than the index keeps (700), each a real
    one-byte gap at the end of data.kvf: the last write of a run then trims
    the list even when no deletion list is applied."""
    index_path, data_path = os.path.join(game, "data.kvh"), os.path.join(game, "data.kvf")
    index = archive.read_index_file(index_path)
    end = os.path.getsize(data_path)
    with open(data_path, "ab") as f:
        f.write(bytes(2 * records))
    index.free += [archive.Entry(b"gap %d" % i, end + 2 * i, 1) for i in range(records)]
    with open(index_path, "wb") as f:
        f.write(archive.encode_index(index))


def scenario_final_write():
    """The index write after the last step fails (the harness's rename fault
    on data.kvh). With a deletion list applied its removals are not on disk:
    107c108, the list kept for the next run. Without one the write would only
    have trimmed the free list, and every step's index is already in place:
    the run completes, and says so."""
    packages = [os.path.join(sample(), "packages", "pkg%d.zip" % i) for i in range(9)]
    without_list = os.path.join(WORK, "pkg8-without-list.zip")
    with zipfile.ZipFile(packages[8]) as src, zipfile.ZipFile(without_list, "w") as dst:
        for info in src.infolist():
            if info.filename.lower() != "delete.lst":
                dst.writestr(info, src.read(info))
    subprocess.run([PACK, "build", "--stub", HOOKED_STUB, "-o", updater("hooked-nolist"),
                    *packages[:8], without_list], check=True)
    for kind, with_list in (("hooked", True), ("hooked-nolist", False)):
        # Count the run's renames of data.kvh: each merge's, then the last write.
        s = Scenario("final-trace-" + kind)
        plant_long_free_list(s.game)
        trace = os.path.join(s.dir, "trace")
        s.env = dict(s.env, KELVRA_FAULT_TRACE=trace)
        code, _ = s.run(kind)
        expect(code == 0, "%s trace run: exit status %d" % (kind, code))
        with open(trace) as f:
            renames = sum(1 for line in f if line.split()[1] == "rename" and line.rstrip().endswith("data.kvh"))
        expect(renames >= 2, "%s: only %d renames of data.kvh, no last write to fail" % (kind, renames))

        s = Scenario("final-write-" + kind)
        plant_long_free_list(s.game)
        env = s.env
        s.env = dict(env, KELVRA_FAULT="rename:%d:data.kvh" % renames)
        code, lines = s.run(kind)
        s.env = env
        expect(s.current_version() == "10", "%s: CurrentVersion %s" % (kind, s.current_version()))
        listed = os.path.exists(os.path.join(s.game, "delete.lst"))
        if with_list:
            expect(code == 1 and lines[-1] == status(107, "c108"), "%s: %d %r" % (kind, code, lines[-1:]))
            expect(listed, "%s: the list is gone though its removals were not written" % kind)
            code, lines = s.run()
            expect(code == 0 and lines[-1] == "Kelvra Updater: " + status(109),
                   "%s rerun: %d %r" % (kind, code, lines[-1:]))
            s.check_final()
        else:
            expect(code == 0 and lines[-1] == "Kelvra Updater: " + status(110),
                   "%s: %d %r" % (kind, code, lines[-1:]))
            expect(not listed, "%s: a list appeared" % kind)
            r = subprocess.run([PACK, "verify", s.game], stdout=subprocess.PIPE, text=True)
            expect(r.returncode == 0, "%s: verify: %s" % (kind, r.stdout))


def scenario_guards():
    # Another updater holds the lock: c201, before anything else.
    s = Scenario("guard-c201")
    before = s.snapshot()
    lock = open(os.path.join(s.tmp, "Kelvra_Updater.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    code, lines = s.run()
    expect(code == 1 and lines[-1] == "Kelvra Updater: " + status(112, "c201"), "c201: %d %r" % (code, lines))
    lock.close()
    # The game runs (under Wine its argv[0] is the Windows path): c202.
    game = subprocess.Popen(["C:\\Games\\Kelvra\\game.exe", "60"], executable="/bin/sleep")
    try:
        time.sleep(0.2)
        code, lines = s.run()
        expect(code == 1 and lines[-1] == "Kelvra Updater: " + status(113, "c202"), "c202: %d %r" % (code, lines))
        # Both at once: only c201.
        lock = open(os.path.join(s.tmp, "Kelvra_Updater.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        code, lines = s.run()
        expect(lines[-1] == "Kelvra Updater: " + status(112, "c201"), "both: %r" % lines)
        lock.close()
    finally:
        game.kill()
        game.wait()
    expect(s.snapshot() == before, "a refused run changed the folder")
    code, _ = s.run()
    expect(code == 0, "after the guards: exit status %d" % code)
    s.check_final()


def scenario_cancel():
    s = Scenario("cancel")
    p = subprocess.Popen([updater()], env=s.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    lines = []
    for raw in p.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        lines.append(line)
        if line == "step 3/9":
            # Ctrl-C twice: the second one waits like the first.
            p.send_signal(signal.SIGINT)
            p.send_signal(signal.SIGINT)
    code = p.wait(timeout=300)
    print("\n".join(lines), flush=True)
    expect(code == 2, "exit status %d after Ctrl-C" % code)
    version = s.current_version()
    expect(version in [str(v) for v in range(3, 10)], "CurrentVersion %s after the cancel" % version)
    expect(lines[-1] == "Cancelled; the next run resumes at version %s." % version, "last line %r" % lines[-1])
    code, lines = s.run()
    expect(code == 0, "rerun: exit status %d" % code)
    expect(steps_shown(lines)[0] == "1/%d" % (10 - int(version)), "rerun steps %s" % steps_shown(lines))
    s.check_final()


def wait_stopped(pid, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        states = []
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        if all(s in ("T", "t") for s in states):
            return
        time.sleep(0.01)
    fail("the first run did not stop")


def scenario_two_runs():
    """A second updater on the same folder that the start-up guard does not
    see (another TMPDIR, as another user or a private /tmp has): the folder's
    own lock stops it before it changes anything."""
    s = Scenario("two-runs")
    first = subprocess.Popen([updater()], env=s.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    try:
        for raw in first.stdout:
            if raw.decode("utf-8", "replace").rstrip("\n") == "step 3/9":
                first.send_signal(signal.SIGSTOP)
                break
        # A stop reaches every thread a moment after kill() returns: wait
        # until none of them runs any more.
        wait_stopped(first.pid)
        before = s.snapshot()
        other_tmp = os.path.join(s.dir, "other-tmp")
        os.makedirs(other_tmp)
        r = run_updater([updater()], env=dict(s.env, TMPDIR=other_tmp))
        lines = r.lines
        print("second run -> %d\n%s" % (r.returncode, "\n".join(lines)), flush=True)
        expect(r.returncode == 1 and lines[-1] == status(112, "c201"), "second run: %d %r" % (r.returncode, lines[-1:]))
        expect(s.snapshot() == before, "the second run changed the folder")
    finally:
        first.send_signal(signal.SIGCONT)
    rest = first.stdout.read().decode("utf-8", "replace")
    code = first.wait(timeout=300)
    expect(code == 0, "the first run: exit status %d\n%s" % (code, rest))
    s.check_final()


SKIP = 77


def scenario_diskfull():
    """c6: a small file system of its own (tmpfs in a private mount namespace)."""
    if not shutil.which("unshare"):
        print("no unshare: skipped")
        sys.exit(SKIP)
    inner = [sys.executable, os.path.abspath(__file__), "diskfull_inner", STUB, PACK, WORK, HOOKED_STUB]
    for prefix in (["unshare", "-Urm"], ["unshare", "-m"]):
        r = subprocess.run(prefix + inner, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(r.stdout, flush=True)
        if r.returncode == 0:
            return
        if not r.stdout.startswith("unshare:"):
            fail("the scenario failed inside its mount namespace")
    print("no mount namespace to be had: skipped")
    sys.exit(SKIP)


def scenario_diskfull_inner():
    s = Scenario("diskfull")
    mnt = os.path.join(s.dir, "mnt")
    os.makedirs(mnt)
    used = sum(os.path.getsize(os.path.join(s.game, n)) for n in os.listdir(s.game))
    # Room for the game and 600 KiB: less than three times package 1.
    need = 3 * os.path.getsize(os.path.join(sample(), "packages", "pkg1.zip"))
    expect(need > 600 * 1024 + 64 * 1024, "package 1 is too small for this test")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % (used // 1024 + 600 + 64), "kelvra", mnt], check=True)
    try:
        shutil.copytree(s.game, os.path.join(mnt, "game"))
        s.game = os.path.join(mnt, "game")
        s.version_ini(2)
        before = s.snapshot()
        code, lines = s.run(args=("--dir", s.game))
        expect(code == 1, "exit status %d" % code)
        expect(lines[-1] == status(104, "c6"), "last line %r" % lines[-1])
        expect(steps_shown(lines) == ["1/8"], "steps %s" % steps_shown(lines))
        expect(s.snapshot() == before, "the folder changed")
    finally:
        subprocess.run(["umount", mnt])


def scenario_help():
    r = subprocess.run([updater(), "--help"], stdout=subprocess.PIPE, text=True)
    expect(r.returncode == 0, "--help exit status %d" % r.returncode)
    for word in ["KELVRA_REGISTRY_FILE", "--dir", "Version.ini", "Exit status"]:
        expect(word in r.stdout, "--help does not mention %s" % word)
    # Wrong arguments: exit 2 and a usage line, never the code of a failed update.
    for args, word in [(["--bogus"], "--bogus"), (["--dir"], "--dir needs a folder")]:
        r = subprocess.run([updater(), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        expect(r.returncode == 2 and word in r.stderr and "usage: kelvra-updater" in r.stderr,
               "%s: %d %r" % (args, r.returncode, r.stderr))
    r = subprocess.run([updater(), "--version"], stdout=subprocess.PIPE, text=True)
    expect(r.returncode == 0 and re.match(r"kelvra-updater \d+\.\d+\.\d+\n$", r.stdout),
           "--version: %d %r" % (r.returncode, r.stdout))


SCENARIOS = {
    "full": scenario_full,
    "resume": scenario_resume,
    "failures": scenario_failures,
    "guards": scenario_guards,
    "cancel": scenario_cancel,
    "two_runs": scenario_two_runs,
    "out_of_memory": scenario_out_of_memory,
    "final_write": scenario_final_write,
    "help": scenario_help,
    "diskfull": scenario_diskfull,
    "diskfull_inner": scenario_diskfull_inner,
}


def main():
    global STUB, PACK, WORK, HOOKED_STUB
    if len(sys.argv) != 6 or (sys.argv[1] != "setup" and sys.argv[1] not in SCENARIOS):
        sys.exit("usage: e2e_native.py setup|%s STUB PACK WORK HOOKED_STUB" % "|".join(SCENARIOS))
    STUB, PACK, WORK, HOOKED_STUB = sys.argv[2:6]
    if sys.argv[1] == "setup":
        setup()
    else:
        SCENARIOS[sys.argv[1]]()
    print("ok", flush=True)


if __name__ == "__main__":
    main()
