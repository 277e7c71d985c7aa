#!/usr/bin/env python3
"""Runs the benchmarks on a workload made by make_workload.py and prints one
table; writes it as Markdown and JSON, and a bar chart as SVG.

Each measurement is the wall time of whole processes, from outside, the
median of --reps runs; the sides of a comparison take turns within each
round. The preparation of every run (a fresh copy of the game, the page cache
written back) is outside the time. Baselines run as a user runs them: no
flush of their own, one `sync` at the end of each timed run. The updater's
flushes are part of its time: its durability is what it costs.

Rows:
  full update      kelvra-updater (nine steps: extraction, merge, Version.ini,
                   deletion list) vs bsdtar -xf of each package + cat of its
                   update.kvf onto data.kvf + sync, and the same with unzip
  extraction       the updater's package extraction (kelvra-bench extract) vs
                   bsdtar -xf + sync and unzip -o -q + sync, on the nine
                   packages; the extracted files are compared with bsdtar's
  body copies      kelvra-pack merge vs cat update.kvf >> data.kvf + rm of the
                   delta + sync (as in the full update's baseline), and vs the
                   same with the delta left; and the merge's writes alone
                   (kelvra-bench floor: each body where the merge put it, the
                   flushes, an index file of the same size, the delta removed,
                   no index work), which shows what the layout costs on this
                   disk and what the merge's own work adds to it
  index            decoding data.kvh vs cat of it; encoding it and replacing
                   it durably vs cp + mv + sync (kelvra-bench index)
  flushes          the wall time of the updater's fsync calls in one full
                   update (strace) vs the baseline's one sync
  Version.ini      nine durable records (kelvra-bench version) vs nine
                   printf > Version.ini + sync
  peak memory      the updater's maximum resident set during the full update
  scale            kelvra-pack merge on one folder of 10,000 to 100,000
                   entries, half of them replaced (the time per replaced entry
                   must stay flat as the folder grows), kelvra-pack finish with
                   a deletion list naming every entry of a folder of 100,000,
                   and one merge of 10,000 replacements into a game of
                   1,000,000 entries in 1,000 folders (time and peak memory);
                   workloads by make_scale.py
  Windows updater  the full update by kelvra-updater.exe under Wine, when a
                   driver for it is given (--wine-driver), with Wine's start-up
                   measured apart (a run with nothing to do); and the last
                   step alone from version 9 (game made by kelvra-pack unzip
                   and merge) under Wine and on POSIX, so that eight steps
                   compare with the same fixed costs on both sides; the POSIX
                   updater's full update is timed again in the same turns, so
                   that every ratio of this section is side by side; every
                   data archive must equal the POSIX one

The machine's one-minute load average is taken before and after each
section. Before a section the bench waits (up to --quiet-wait seconds) for the
load of its own earlier sections to fall to 0.5; a figure from a section that
began above 0.5 is marked not comparable: other work was sharing the processor
and the disk, and the goals are judged on an idle machine. The load after a
section is shown but not judged: it is mostly the section's own work, which
would mark every figure of an idle machine. Ratios are still taken side by
side within one section, so they hold up better than the times.
"""
import argparse
import glob
import hashlib
import json
import re
import os
import shutil
import statistics
import subprocess
import sys
import time


class BenchError(Exception):
    pass


def run_timed(cmd, cwd=None, env=None, check=True, output=None):
    """Runs cmd; (seconds, max RSS in KB, exit status). Its output is appended
    to the list output when one is given."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if output is not None:
        output.append(out)
    if check and p.returncode != 0:
        raise BenchError("%s exited with %d:\n%s" % (" ".join(cmd), p.returncode,
                                                     out.decode("utf-8", "replace")[-2000:]))
    return seconds, usage.ru_maxrss, p.returncode


def sh(script):
    return ["bash", "-c", "set -e\n" + script]


def quiet(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def settle():
    """Writes back whatever the preparation left dirty, so a timed run's flushes
    pay only for its own writes."""
    quiet(["sync"])


def fresh_copy(src, dst):
    if os.path.exists(dst):
        shutil.rmtree(dst)
    quiet(["cp", "-a", src, dst])
    settle()


def archive_digest(game):
    """The data archive's bytes, to tell two updaters' results apart."""
    h = hashlib.sha256()
    for name in ("data.kvh", "data.kvf"):
        with open(os.path.join(game, name), "rb") as f:
            for chunk in iter(lambda: f.read(8 << 20), b""):
                h.update(chunk)
    return h.hexdigest()


def folder_digest(folder):
    """Names and bytes of every file below folder."""
    h = hashlib.sha256()
    for path in sorted(glob.glob(os.path.join(folder, "**"), recursive=True)):
        if os.path.isfile(path):
            h.update(os.path.relpath(path, folder).encode() + b"\0")
            with open(path, "rb") as f:
                for chunk in iter(lambda: f.read(8 << 20), b""):
                    h.update(chunk)
    return h.hexdigest()


# A baseline's closing sync, timed from inside so the flush phase has its figure.
TIMED_SYNC = 's=$(date +%s%N); sync; echo "sync_ns $(( $(date +%s%N) - s ))"'


def sync_seconds(output):
    m = re.search(rb"sync_ns (\d+)", output)
    return int(m.group(1)) / 1e9 if m else float("nan")


def shell_work_ms(script):
    """Milliseconds of a short shell script's work, timed inside the shell: for
    jobs of a few milliseconds the shell's own start would be most of the time."""
    out = []
    run_timed(sh('s=$(date +%s%N)\n' + script + '\necho "work_ns $(( $(date +%s%N) - s ))"'), output=out)
    return int(re.search(rb"work_ns (\d+)", out[0]).group(1)) / 1e6


def median(values):
    return statistics.median(values) if values else float("nan")


class Bench:
    def __init__(self, args):
        self.args = args
        self.w = args.workload
        self.packages = [os.path.join(self.w, "packages", "pkg%d.zip" % k) for k in range(9)]
        self.run_dir = os.path.join(args.out, "run")
        os.makedirs(self.run_dir, exist_ok=True)
        self.env = dict(os.environ)
        self.env["TMPDIR"] = os.path.join(args.out, "tmp")
        os.makedirs(self.env["TMPDIR"], exist_ok=True)
        self.results = {}

    def log(self, text):
        print(text, flush=True)

    # -------------------------------------------------------- full update

    def baseline_update_script(self, game, extractor):
        """The same update by generic tools, as a user would run them."""
        lines = []
        for pkg in self.packages:
            names = subprocess.run(["unzip", "-Z1", pkg], check=True, stdout=subprocess.PIPE,
                                   text=True).stdout.split()
            if extractor == "bsdtar":
                lines.append("bsdtar -xf '%s' -C '%s'" % (pkg, game))
            else:
                lines.append("unzip -o -q '%s' -d '%s'" % (pkg, game))
            if "update.kvf" in names:
                lines.append("cat '%s/update.kvf' >> '%s/data.kvf'" % (game, game))
                lines.append("rm -f '%s/update.kvf' '%s/update.kvh'" % (game, game))
        lines.append(TIMED_SYNC)
        return "\n".join(lines)

    def full_update(self):
        game = os.path.join(self.run_dir, "game")
        ours, rss = [], []
        base = {"bsdtar": [], "unzip": []}
        base_sync = []
        for rep in range(self.args.reps):
            fresh_copy(os.path.join(self.w, "game"), game)
            t, kb, _ = run_timed([self.args.updater, "--dir", game], env=self.env)
            ours.append(t)
            rss.append(kb)
            if rep == 0:
                r = subprocess.run([self.args.pack, "verify", game], stdout=subprocess.PIPE, text=True)
                if r.returncode != 0:
                    raise BenchError("the updated game does not verify: " + r.stdout[-500:])
                self.results["final_data_kvf_bytes"] = os.path.getsize(os.path.join(game, "data.kvf"))
                self.final_digest = archive_digest(game)
                self.results["final_data_kvh_bytes"] = os.path.getsize(os.path.join(game, "data.kvh"))
            for tool in ("bsdtar", "unzip"):
                fresh_copy(os.path.join(self.w, "game"), game)
                out = []
                t, _, _ = run_timed(sh(self.baseline_update_script(game, tool)), output=out)
                base[tool].append(t)
                if tool == "bsdtar":
                    base_sync.append(sync_seconds(out[0]))
            self.log("  full update, run %d: updater %.2f s (%.0f MB peak), bsdtar + cat + sync %.2f s, "
                     "unzip + cat + sync %.2f s" % (rep + 1, ours[-1], kb / 1024, base["bsdtar"][-1],
                                                   base["unzip"][-1]))
        self.results["full_update"] = {"updater": ours, "bsdtar": base["bsdtar"], "unzip": base["unzip"],
                                       "baseline_sync": base_sync, "peak_rss_kb": rss}
        shutil.rmtree(game)

    def flushes(self):
        """Wall time of the updater's flush calls in one full update, from strace's
        summary; the run under strace is slower, the flushes themselves are not.
        sync_file_range only starts a write-back and waits for nothing: it is
        counted apart, not as a flush."""
        if not shutil.which("strace"):
            self.results["flushes"] = None
            return
        game = os.path.join(self.run_dir, "game")
        fresh_copy(os.path.join(self.w, "game"), game)
        summary = os.path.join(self.args.out, "tmp", "strace.txt")
        run_timed(["strace", "-f", "-c", "-w", "-o", summary, "-e",
                   "trace=fsync,fdatasync,sync_file_range,syncfs,sync",
                   self.args.updater, "--dir", game], env=self.env)
        seconds, calls, starts, start_seconds = 0.0, 0, 0, 0.0
        with open(summary) as f:
            for line in f:
                cols = line.split()
                if len(cols) >= 5 and cols[-1] in ("fsync", "fdatasync", "syncfs", "sync"):
                    seconds += float(cols[1])
                    calls += int(cols[3])
                elif len(cols) >= 5 and cols[-1] == "sync_file_range":
                    start_seconds += float(cols[1])
                    starts += int(cols[3])
        shutil.rmtree(game)
        self.results["flushes"] = {"seconds": seconds, "calls": calls, "write_back_starts": starts,
                                   "write_back_start_seconds": start_seconds}
        self.log("  flushes: %d calls, %.2f s; write-back started %d times (%.3f s)" %
                 (calls, seconds, starts, start_seconds))

    # --------------------------------------------------------- extraction

    def extraction(self):
        out = os.path.join(self.run_dir, "extract")
        tools = {
            "updater": lambda pkg: [self.args.bench_tool, "extract", pkg, out],
            "bsdtar": lambda pkg: sh("bsdtar -xf '%s' -C '%s'\nsync" % (pkg, out)),
            "unzip": lambda pkg: sh("unzip -o -q '%s' -d '%s'\nsync" % (pkg, out)),
        }
        times = {name: [] for name in tools}
        for rep in range(self.args.reps):
            digests = {}
            for name, make in tools.items():
                total = 0.0
                for k, pkg in enumerate(self.packages):
                    if os.path.exists(out):
                        shutil.rmtree(out)
                    os.makedirs(out)
                    settle()
                    t, _, _ = run_timed(make(pkg))
                    total += t
                    if rep == 0 and name in ("updater", "bsdtar"):
                        digests.setdefault(name, []).append(folder_digest(out))
                times[name].append(total)
            if rep == 0 and digests["updater"] != digests["bsdtar"]:
                raise BenchError("the updater's extracted files differ from bsdtar's")
            self.log("  extraction, run %d: %s" % (rep + 1, ", ".join("%s %.2f s" % (n, v[-1]) for n, v in times.items())))
        shutil.rmtree(out, ignore_errors=True)
        self.results["extraction"] = times
        self.results["extraction_same_files_as_bsdtar"] = True

    # --------------------------------------------------------------- merge

    def merge(self):
        game = os.path.join(self.run_dir, "game")
        stage = os.path.join(self.w, "stage")
        layouts = [os.path.join(self.run_dir, "layout%d.txt" % k) for k in range(9)]
        times = {"updater": [], "cat": [], "cat_kept": [], "floor": []}
        scripts = {
            # The merge removes the delta once it is in: so does the baseline,
            # inside its time, as in the full update.
            "cat": "cat '{g}/update.kvf' >> '{g}/data.kvf'\nrm -f '{g}/update.kvf' '{g}/update.kvh'\nsync",
            # The same with the delta removed outside the time.
            "cat_kept": "cat '{g}/update.kvf' >> '{g}/data.kvf'\nsync",
        }
        # Nine turns at least: a turn is nine merges of about 10 ms each, and
        # on a virtual machine one turn in three or four runs half as slow
        # again (after the fresh copy of the game, the host's own writing
        # back), which a median of three or five follows from bench to bench.
        # The updater goes first in each turn: its first turn leaves the
        # layouts that the floor replays.
        for rep in range(max(9, self.args.reps)):
            for which in times:
                fresh_copy(os.path.join(self.w, "game"), game)
                total = 0.0
                for k in range(9):
                    for name in ("update.kvh", "update.kvf"):
                        shutil.copyfile(os.path.join(stage, "pkg%d" % k, name), os.path.join(game, name))
                    settle()
                    if which == "updater":
                        t, _, _ = run_timed([self.args.pack, "merge", game])
                        if rep == 0:
                            with open(layouts[k], "w") as out:
                                subprocess.run([self.args.bench_tool, "layout", game,
                                                os.path.join(stage, "pkg%d" % k, "update.kvh")],
                                               stdout=out, check=True)
                    elif which == "floor":
                        t, _, _ = run_timed([self.args.bench_tool, "floor", game, layouts[k]])
                    else:
                        t, _, _ = run_timed(sh(scripts[which].format(g=game)))
                        for name in ("update.kvh", "update.kvf"):
                            if os.path.exists(os.path.join(game, name)):
                                os.unlink(os.path.join(game, name))
                    total += t
                times[which].append(total)
            self.log("  body copies, run %d: kelvra-pack merge %.2f s, the same writes alone %.2f s, "
                     "cat + rm + sync %.2f s, cat + sync %.2f s" %
                     (rep + 1, times["updater"][-1], times["floor"][-1], times["cat"][-1],
                      times["cat_kept"][-1]))
        shutil.rmtree(game, ignore_errors=True)
        self.results["merge"] = times

    # --------------------------------------------------------------- index

    def index(self):
        game = os.path.join(self.run_dir, "index")
        os.makedirs(game, exist_ok=True)
        kvh = os.path.join(game, "data.kvh")
        shutil.copyfile(os.path.join(self.w, "game", "data.kvh"), kvh)
        runs, cat, copy = [], [], []
        for _ in range(max(3, self.args.reps)):
            settle()
            r = subprocess.run([self.args.bench_tool, "index", game], check=True, stdout=subprocess.PIPE, text=True)
            runs.append(json.loads(r.stdout))
            settle()
            cat.append(shell_work_ms("cat '%s' >/dev/null" % kvh))
            settle()
            copy.append(shell_work_ms("cp '%s' '%s.new'\nmv '%s.new' '%s'\nsync" % (kvh, kvh, kvh, kvh)))
        shutil.rmtree(game)
        self.results["index"] = runs
        self.results["index_generic"] = {"cat_ms": cat, "cp_mv_sync_ms": copy}
        self.log("  index: %d entries, load %.1f ms (cat %.1f ms), save %.1f ms (cp + mv + sync %.1f ms)" %
                 (runs[0]["entries"], median([r["read_ms"] + r["decode_ms"] for r in runs]), median(cat),
                  median([r["encode_ms"] + r["write_ms"] for r in runs]), median(copy)))

    def version_ini(self):
        game = os.path.join(self.run_dir, "version")
        os.makedirs(game, exist_ok=True)
        ini = os.path.join(game, "Version.ini")
        ours, base = [], []
        for _ in range(max(3, self.args.reps)):
            for which in ("updater", "printf"):
                with open(ini, "w", newline="") as f:
                    f.write("[Version]\r\nCheckVersion=2\r\nCurrentVersion=1\r\n")
                settle()
                if which == "updater":
                    r = subprocess.run([self.args.bench_tool, "version", game], check=True, stdout=subprocess.PIPE,
                                       text=True)
                    ours.append(json.loads(r.stdout)["version_ms"])
                else:
                    script = "\n".join("printf '[Version]\\r\\nCheckVersion=2\\r\\nCurrentVersion=%d\\r\\n' > '%s'"
                                       % (v, ini) for v in range(2, 11)) + "\nsync"
                    base.append(shell_work_ms(script))
        shutil.rmtree(game)
        self.results["version_ini"] = {"updater_ms": ours, "printf_ms": base}
        self.log("  Version.ini: %.1f ms, printf + sync %.1f ms" % (median(ours), median(base)))

    # ---------------------------------------------------------------- wine

    def wine(self):
        """The Windows updater's full update, timed by a driver script that
        prepares nothing itself: it gets the game folder and runs the update to
        its end (pressing the completion message), exit 0 on success."""
        if not self.args.wine_driver:
            self.results["wine"] = None
            return
        game = os.path.join(self.run_dir, "game")
        # One wine server kept up for all the runs, as on a Windows machine
        # that is already running: a server of its own for each run made Wine's
        # start-up take 2-13 s, and its spread hid the update's own time.
        subprocess.run(["wineserver", "-p"], env=self.env, check=False)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        # A window of the shell's kept open for the same reason: Wine's desktop
        # ends a while after its last window has closed, and the next program
        # with a window started it again (about 0.3 s), so a run that followed
        # a POSIX one was slower than one that followed a Windows one.
        shell = subprocess.Popen(["wine", "explorer"], env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        try:
            self.wine_runs(game)
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
            shell.wait()

    def game_at_version_9(self):
        """The workload's game with packages 0 to 7 applied by kelvra-pack's
        unzip and merge (the updater's own code), made once: the Windows and
        the POSIX updater then each have one step to do on it, which puts the
        same first-step costs on both sides of the per-step figure."""
        v9 = os.path.join(self.w, "game-v9")
        if os.path.exists(os.path.join(v9, "Version.ini")):
            return v9
        shutil.rmtree(v9, ignore_errors=True)
        fresh_copy(os.path.join(self.w, "game"), v9)
        for k in range(8):
            subprocess.run([self.args.pack, "unzip", os.path.join(self.w, "packages", "pkg%d.zip" % k), v9],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run([self.args.pack, "merge", v9], check=True, stdout=subprocess.DEVNULL)
        # Written last: a game left half made by an interrupted bench is made again.
        with open(os.path.join(v9, "Version.ini"), "w", newline="") as f:
            f.write("[Version]\r\nCheckVersion=2\r\nCurrentVersion=9\r\n")
        return v9

    def wine_runs(self, game):
        # What a run costs that has nothing to do (the game at version 10):
        # Wine's start-up, the dialog, the message and its OK button. Taken in
        # turns with the full updates, so that both see the same machine.
        idle, times, posix_full = [], [], []
        one_step = {"wine": [], "posix": []}
        v9 = self.game_at_version_9()
        idle_env = dict(self.env, KELVRA_BENCH_ANY_MESSAGE="1")
        # Nine turns at least: each figure of the eight steps is the
        # difference of two runs, one of 30 ms whose time on this machine
        # scatters by a factor of two with the state of fresh memory, and five
        # turns gave medians 0.3 apart from bench to bench.
        for rep in range(max(9, self.args.reps)):
            if os.path.exists(game):
                shutil.rmtree(game)
            os.makedirs(game)
            with open(os.path.join(game, "Version.ini"), "w", newline="") as f:
                f.write("[Version]\r\nCheckVersion=2\r\nCurrentVersion=10\r\n")
            settle()
            t, _, rc = run_timed([self.args.wine_driver, game], env=idle_env, check=False)
            idle_text = "%.2f s" % t if rc == 0 else "failed (exit %d)" % rc
            if rc == 0:
                idle.append(t)
            fresh_copy(os.path.join(self.w, "game"), game)
            settle()
            t, _, rc = run_timed([self.args.wine_driver, game], env=self.env, check=False)
            if rc != 0:
                self.log("  wine: the driver failed (exit %d); no Windows figure" % rc)
                self.results["wine"] = {"error": "driver exit %d" % rc}
                return
            r = subprocess.run([self.args.pack, "verify", game], stdout=subprocess.PIPE, text=True)
            if r.returncode != 0:
                raise BenchError("the game updated under Wine does not verify: " + r.stdout[-500:])
            times.append(t)
            # The last step alone, under Wine and on POSIX: the eight steps
            # between that and the full update are the per-step figure.
            for which, cmd in (("wine", [self.args.wine_driver, game]), ("posix", [self.args.updater, "--dir", game])):
                fresh_copy(v9, game)
                settle()
                t1, _, rc1 = run_timed(cmd, env=self.env, check=False)
                if rc1 != 0 or archive_digest(game) != self.final_digest:
                    raise BenchError("the %s updater's last step from version 9 failed (exit %d) or gave another "
                                     "data archive" % (which, rc1))
                one_step[which].append(t1)
            # The POSIX updater's full update in the same turn: the ratios of
            # this section compare runs side by side, not with another section's.
            fresh_copy(os.path.join(self.w, "game"), game)
            settle()
            t2, _, rc2 = run_timed([self.args.updater, "--dir", game], env=self.env, check=False)
            if rc2 != 0 or archive_digest(game) != self.final_digest:
                raise BenchError("the POSIX updater's full update failed (exit %d) or gave another data "
                                 "archive" % rc2)
            posix_full.append(t2)
            same = archive_digest(game) == self.final_digest
            self.log("  Windows updater under Wine, run %d: nothing to do %s, full update %.2f s, data archive %s "
                     "the POSIX updater's" % (rep + 1, idle_text, t,
                                              "byte for byte as" if same else "DIFFERENT from"))
            if not same:
                raise BenchError("the Windows updater's data archive differs from the POSIX updater's")
        shutil.rmtree(game, ignore_errors=True)
        self.results["wine"] = {"updater": times, "idle": idle, "one_step": one_step, "posix_full": posix_full,
                                "same_archive_as_posix": True}


    # --------------------------------------------------------------- scale

    def scale_workload(self, name, *args):
        """A make_scale.py workload, made once and kept beside the main one."""
        out = os.path.join(self.w, "scale", name)
        if not os.path.exists(os.path.join(out, "made")):
            shutil.rmtree(out, ignore_errors=True)
            subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_scale.py"),
                            "--out", out] + [str(a) for a in args], check=True)
            open(os.path.join(out, "made"), "w").close()
        return out

    def scale_run(self, workload, command):
        """(seconds, peak KB) of command (merge or finish) on a fresh copy of the
        workload's game with its update files beside it; median of the reps."""
        game = os.path.join(self.run_dir, "scale")
        times, peaks = [], []
        for _ in range(self.args.reps):
            fresh_copy(os.path.join(workload, "game"), game)
            for name in os.listdir(os.path.join(workload, "update")):
                shutil.copyfile(os.path.join(workload, "update", name), os.path.join(game, name))
            settle()
            t, kb, _ = run_timed([self.args.pack, command, game])
            times.append(t)
            peaks.append(kb)
        shutil.rmtree(game, ignore_errors=True)
        return median(times), max(peaks)

    def scale(self):
        folder = []
        for entries in SCALE_FOLDER_SIZES:
            w = self.scale_workload("folder%d" % entries, "--entries", entries, "--replace", entries // 2)
            t, _ = self.scale_run(w, "merge")
            folder.append({"entries": entries, "replaced": entries // 2, "seconds": t})
            self.log("  merge, one folder of %d entries, %d replaced: %.2f s (%.1f us per replaced entry)"
                     % (entries, entries // 2, t, t / (entries // 2) * 1e6))
        entries = SCALE_FOLDER_SIZES[-1]
        w = self.scale_workload("delete%d" % entries, "--entries", entries, "--replace", entries, "--delete")
        t, _ = self.scale_run(w, "finish")
        deletion = {"entries": entries, "lines": entries, "seconds": t}
        self.log("  deletion list of %d lines over one folder of %d entries: %.2f s" % (entries, entries, t))
        w = self.scale_workload("million", "--entries", 1000000, "--folders", 1000, "--replace", 10000)
        t, kb = self.scale_run(w, "merge")
        million = {"entries": 1000000, "folders": 1000, "replaced": 10000, "seconds": t, "peak_rss_kb": kb}
        self.log("  merge, 1,000,000 entries in 1,000 folders, 10,000 replaced: %.2f s, %.0f MB peak"
                 % (t, kb / 1024))
        self.results["scale"] = {"one_folder": folder, "deletion_list": deletion, "million": million}


SCALE_FOLDER_SIZES = (10000, 20000, 40000, 100000)

# Section name -> Bench method, in the order they run.
SECTIONS = {
    "full update": "full_update",
    "extraction": "extraction",
    "flushes": "flushes",
    "body copies": "merge",
    "index": "index",
    "Version.ini": "version_ini",
    "Windows updater": "wine",
    "scale": "scale",
}

# Above this one-minute load average a section's figures are not comparable.
IDLE_LOAD = 0.5

# ------------------------------------------------------------------ report

def load_note(results, *sections):
    """The load average around the sections a figure came from, marked when
    one of them began above IDLE_LOAD."""
    pairs = [results.get("load", {}).get(name) for name in sections]
    pairs = [p for p in pairs if p]
    if not pairs:
        return ""
    loads = [v for p in pairs for v in p]
    note = "%.2f-%.2f" % (min(loads), max(loads))
    return note + " not comparable" if max(p[0] for p in pairs) > IDLE_LOAD else note


def wait_for_quiet(most_seconds):
    """Waits until the one-minute load average is at most IDLE_LOAD, or for
    most_seconds; the load it ends at."""
    deadline = time.monotonic() + most_seconds
    load = os.getloadavg()[0]
    while load > IDLE_LOAD and time.monotonic() < deadline:
        time.sleep(5)
        load = os.getloadavg()[0]
    return load


def table(results, workload):
    r = results
    rows = []

    def row(what, ours, theirs, baseline_name, goal="", unit="s", scale=1.0, sections=()):
        ratio = ours / theirs if theirs else float("nan")
        fmt = "%.2f s" if unit == "s" else "%.1f ms"
        rows.append((what, fmt % (ours * scale), fmt % (theirs * scale), baseline_name, "%.2f" % ratio, goal,
                     load_note(r, *sections)))

    fu = r.get("full_update")
    ours_full = median(fu["updater"]) if fu else float("nan")
    if fu:
        row("full update (9 steps)", ours_full, median(fu["bsdtar"]), "bsdtar + cat + sync", "<= 1.0 (stretch 0.8)",
            sections=["full update"])
        row("full update (9 steps)", ours_full, median(fu["unzip"]), "unzip + cat + sync", sections=["full update"])
    ex = r.get("extraction")
    if ex:
        row("extraction of 9 packages", median(ex["updater"]), median(ex["bsdtar"]), "bsdtar -xf + sync",
            "<= 0.67 (1.5 x throughput)", sections=["extraction"])
        row("extraction of 9 packages", median(ex["updater"]), median(ex["unzip"]), "unzip -o -q + sync",
            sections=["extraction"])
    mg = r.get("merge")
    if mg:
        row("body copies of 9 deltas (merge)", median(mg["updater"]), median(mg["cat"]), "cat >> data.kvf + rm + sync",
            "<= 1.5", sections=["body copies"])
        row("body copies of 9 deltas (merge)", median(mg["updater"]), median(mg["cat_kept"]),
            "cat >> data.kvf + sync, delta kept", sections=["body copies"])
        row("  the merge's writes alone (its layout's floor)", median(mg["floor"]), median(mg["cat_kept"]),
            "cat >> data.kvf + sync, delta kept", sections=["body copies"])
        row("  the merge against its writes alone", median(mg["updater"]), median(mg["floor"]),
            "the same writes, no index work", sections=["body copies"])
    ix = r.get("index")
    if ix:
        gen = r["index_generic"]
        row("index load: read + decode (%d entries, %.1f MB)" % (ix[0]["entries"], ix[0]["index_bytes"] / 1e6),
            median([i["read_ms"] + i["decode_ms"] for i in ix]), median(gen["cat_ms"]), "cat data.kvh", unit="ms",
            sections=["index"])
        row("index save: encode + durable replace", median([i["encode_ms"] + i["write_ms"] for i in ix]),
            median(gen["cp_mv_sync_ms"]), "cp + mv + sync", unit="ms", sections=["index"])
    fl = r.get("flushes")
    if fl and fu:
        row("flushes in one full update (%d calls)" % fl["calls"], fl["seconds"], median(fu["baseline_sync"]),
            "the one sync of bsdtar + cat", sections=["flushes", "full update"])
    vi = r.get("version_ini")
    if vi:
        row("Version.ini, 9 records", median(vi["updater_ms"]), median(vi["printf_ms"]),
            "printf > Version.ini + sync", unit="ms", sections=["Version.ini"])
    if fu:
        peak = max(fu["peak_rss_kb"]) / 1024
        rows.append(("updater peak memory (max RSS)", "%.1f MB" % peak, "", "", "", "< 100 MB", ""))
    wine = r.get("wine")
    wine_load = ["Windows updater"]
    if wine and "updater" in wine:
        # The POSIX full update of the same turns where the section took one.
        posix_full = median(wine["posix_full"]) if wine.get("posix_full") else ours_full
        rows.append(("full update, Windows updater under Wine", "%.2f s" % median(wine["updater"]),
                     "%.2f s" % posix_full, "POSIX updater", "%.2f" % (median(wine["updater"]) / posix_full),
                     "same data archive bytes as POSIX", load_note(r, "Windows updater", "full update")))
        if wine.get("idle"):
            idle = median(wine["idle"])
            rows.append(("  of which Wine start-up and the message (run with nothing to do)", "%.2f s" % idle,
                         "", "", "", "", load_note(r, *wine_load)))
            row("full update under Wine less that start-up", median(wine["updater"]) - idle, posix_full,
                "POSIX updater", "<= 1.2", sections=["Windows updater", "full update"])
        one = wine.get("one_step")
        if one and one.get("wine") and one.get("posix"):
            # Both sides of this pay the same start-up and first-step costs
            # once. Each turn's full update less the same turn's last step.
            wine8 = median([f - o for f, o in zip(wine["updater"], one["wine"])])
            if wine.get("posix_full"):
                posix8 = median([f - o for f, o in zip(wine["posix_full"], one["posix"])])
            else:
                posix8 = ours_full - median(one["posix"])
            row("8 steps: full update less the last step alone, Wine vs POSIX", wine8, posix8,
                "the same on POSIX", "<= 1.2", sections=["Windows updater"])
    elif "wine" in r:
        rows.append(("full update, Windows updater under Wine", "not measured", "", "",
                     "", (wine or {}).get("error", "no driver"), ""))
    sc = r.get("scale")
    if sc:
        note = load_note(r, "scale")
        folder = sc["one_folder"]
        for f in folder:
            rows.append(("merge, one folder of %d entries, %d replaced" % (f["entries"], f["replaced"]),
                         "%.2f s" % f["seconds"], "", "", "", "%.1f us per replaced entry"
                         % (f["seconds"] / f["replaced"] * 1e6), note))
        small, large = folder[0], folder[-1]
        per = lambda f: f["seconds"] / f["replaced"]  # noqa: E731
        rows.append(("merge time per replaced entry, folder of %d" % large["entries"],
                     "%.1f us" % (per(large) * 1e6), "%.1f us" % (per(small) * 1e6),
                     "folder of %d" % small["entries"], "%.2f" % (per(large) / per(small)), "<= 2 (flat)", note))
        d = sc["deletion_list"]
        rows.append(("deletion list of %d lines over one folder of %d entries" % (d["lines"], d["entries"]),
                     "%.2f s" % d["seconds"], "", "", "", "", note))
        m = sc["million"]
        rows.append(("merge, %d entries in %d folders, %d replaced" % (m["entries"], m["folders"], m["replaced"]),
                     "%.2f s" % m["seconds"], "", "", "", "", note))
        rows.append(("  its peak memory (max RSS)", "%.1f MB" % (m["peak_rss_kb"] / 1024), "", "", "", "< 100 MB",
                     note))
    head = ("measurement", "Kelvra", "baseline", "baseline is", "ratio", "goal", "load average")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(x) + " |" for x in rows]
    intro = ("Workload: game with %d entries, data.kvf %.2f GB, data.kvh %.1f MB; nine packages with "
             "update.kvf totalling %.0f MB (%.0f MB of ZIP). Median of %d runs (of 9 at least for the body "
             "copies and the Windows updater); ratio = Kelvra / baseline. "
             "Baselines flush once, with sync at the end of each timed run; the updater's own flushes are "
             "part of its time. Extracted files equal bsdtar's; the data archive equals the POSIX updater's "
             "wherever another updater ran. Load average: the one-minute figure before and after the "
             "section (the bench waits before each for its own earlier load to fall); a section that "
             "began above %.1f is not comparable with one taken on an idle machine."
             % (workload["entries"], workload["data_kvf_bytes"] / 2**30, workload["data_kvh_bytes"] / 1e6,
                workload["delta_bytes"] / 2**20, sum(p["zip_bytes"] for p in workload["packages"]) / 2**20,
                r.get("reps", 0), IDLE_LOAD))
    return intro, lines, rows


# Advance widths of DejaVu Sans (the sans-serif of a Debian machine without
# other fonts) in units of the font size, rounded up: a label's width is
# estimated from them, so that the margin holds the longest label whole.
_NARROW = set("fijlt.,:;!|'()[]{} ")
_WIDE = set("mwMW%@")


def text_width(text, size):
    em = 0.0
    for c in text:
        if ord(c) > 0x2E7F:
            em += 1.0  # a CJK character is a full em
        elif c in _NARROW:
            em += 0.36
        elif c in _WIDE:
            em += 0.95
        elif c.isupper() or c.isdigit():
            em += 0.70
        else:
            em += 0.62
    return em * size


def svg(rows, path):
    """Horizontal bars of the ratios, with the 1.0 line; a row's goal ("<= X")
    is a tick across its bar, and the bar is green when it meets the goal
    (1.0 for a row without one), red when not. A bar whose figures were taken
    on a busy machine is pale and says so."""
    bars = []
    for r in rows:
        if not r[4] or r[4] == "nan":
            continue
        busy = "not comparable" in r[6]
        goal = re.match(r"<= *([0-9.]+)", r[5])
        bars.append((r[0] + " vs " + r[3] + (" (busy machine)" if busy else ""), float(r[4]), busy,
                     float(goal.group(1)) if goal else None))
    font, bar_h, gap, plot_w = 12, 22, 10, 380
    left = 10 + int(max([text_width(b[0], font) for b in bars] + [100])) + 12
    width = left + plot_w + 50
    scale_max = max([1.5] + [b[1] * 1.1 for b in bars])
    height = 70 + len(bars) * (bar_h + gap)
    x = lambda v: left + plot_w * v / scale_max  # noqa: E731
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="DejaVu Sans, sans-serif" '
           'font-size="%d">' % (width, height, font),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="20" font-size="14" font-weight="bold">Kelvra / baseline time (lower is faster)</text>']
    for i, (label, v, busy, goal) in enumerate(bars):
        y = 40 + i * (bar_h + gap)
        # Pale colours (not opacity, which some renderers drop) for a busy machine.
        met = v <= (goal if goal is not None else 1.0)
        colour = ("#a9cbb0" if busy else "#3a7d44") if met else ("#e8aba4" if busy else "#c0392b")
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (left - 8, y + 15, label.replace("&", "&amp;")
                                                                         .replace("<", "&lt;")))
        out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>' % (left, y, x(v) - left, bar_h, colour))
        out.append('<text x="%.1f" y="%d">%.2f</text>' % (x(max(v, goal or 0)) + 4, y + 15, v))
        if goal is not None:
            out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="black" stroke-width="2"/>'
                       % (x(goal), y - 3, x(goal), y + bar_h + 3))
    out.append('<line x1="%.1f" y1="30" x2="%.1f" y2="%d" stroke="black" stroke-dasharray="4 3"/>'
               % (x(1.0), x(1.0), height - 18))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">1.0</text>' % (x(1.0), height - 4))
    out.append('<text x="%d" y="%d">a tick: the row\'s goal</text>' % (10, height - 4))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--workload", required=True)
    ap.add_argument("--updater", required=True, help="the POSIX updater carrying the workload's packages")
    ap.add_argument("--pack", required=True)
    ap.add_argument("--bench-tool", required=True)
    ap.add_argument("--wine-driver", help="script that runs the Windows updater on a game folder")
    ap.add_argument("--out", required=True)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--only", help="comma-separated sections to run (default all): " + ", ".join(SECTIONS))
    ap.add_argument("--quiet-wait", type=float, default=120,
                    help="seconds to wait at most before a section for the load to fall to %.1f" % IDLE_LOAD)
    args = ap.parse_args()
    only = [x.strip() for x in args.only.split(",")] if args.only else list(SECTIONS)
    for name in only:
        if name not in SECTIONS:
            raise BenchError("unknown section %r (sections: %s)" % (name, ", ".join(SECTIONS)))
    if "Windows updater" in only and "full update" not in only:
        raise BenchError("the Windows updater section compares with the full update: run both")
    with open(os.path.join(args.workload, "workload.json")) as f:
        workload = json.load(f)
    b = Bench(args)
    b.results["reps"] = args.reps
    started = time.monotonic()
    for name, method in SECTIONS.items():
        if name not in only:
            continue
        waited = time.monotonic()
        before = wait_for_quiet(args.quiet_wait)
        waited = time.monotonic() - waited
        b.log("%s (load average %.2f%s)" % (name, before, ", after %.0f s of waiting" % waited
                                            if waited >= 1 else ""))
        getattr(b, method)()
        after = os.getloadavg()[0]
        b.results.setdefault("load", {})[name] = [before, after]
        b.log("  load average %.2f before, %.2f after%s" % (before, after, "; not comparable" if
                                                              before > IDLE_LOAD else ""))
    shutil.rmtree(b.run_dir, ignore_errors=True)

    intro, lines, rows = table(b.results, workload)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"workload": workload, "results": b.results, "seconds": time.monotonic() - started}, f, indent=1)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("# Kelvra benchmarks\n\n" + intro + "\n\n" + "\n".join(lines) + "\n\n![ratios](ratios.svg)\n")
    svg(rows, os.path.join(args.out, "ratios.svg"))
    print()
    print(intro)
    print()
    print("\n".join(lines))
    print("\nwritten: %s, results.json, ratios.svg" % os.path.join(args.out, "results.md"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print("bench: %s" % e, file=sys.stderr)
        sys.exit(1)
