#!/usr/bin/env python3
"""Runs the benchmarks on a workload made by make_workload.py and prints one
table; writes it as Markdown and JSON, and a bar chart as SVG.

Each measurement is the wall time of whole processes, from outside, the
median of --reps runs; the preparation of every run (a fresh copy of the game,
the page cache flushed to disk) is outside the time. Baselines get the flush
the updater does: every file it writes is fsynced before it counts as done
(`sync FILE...` fsyncs the files it names).

Rows:
  full update      kelvra-updater (nine steps: extraction, merge, Version.ini,
                   deletion list) vs unzip of each package + cat of its
                   update.kvf onto data.kvf, with the same flushes
  extraction       the updater's package extraction (kelvra-bench extract) vs
                   unzip -o -q and bsdtar -xf, on the nine packages
  merge            kelvra-pack merge vs cat update.kvf >> data.kvf, nine steps
  index load/save  decoding and writing back data.kvh (kelvra-bench index)
  peak memory      the updater's maximum resident set during the full update
  Windows updater  the full update by kelvra-updater.exe under Wine, when a
                   driver for it is given (--wine-driver)
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time


class BenchError(Exception):
    pass


def run_timed(cmd, cwd=None, env=None, check=True):
    """Runs cmd; (seconds, max RSS in KB, exit status)."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
    p.returncode = os.waitstatus_to_exitcode(status)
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

    def baseline_update_script(self, game):
        lines = []
        for pkg in self.packages:
            names = subprocess.run(["unzip", "-Z1", pkg], check=True, stdout=subprocess.PIPE,
                                   text=True).stdout.split()
            files = " ".join("'%s/%s'" % (game, n) for n in names)
            lines.append("unzip -o -q '%s' -d '%s'" % (pkg, game))
            lines.append("sync %s" % files)
            if "update.kvf" in names:
                lines.append("cat '%s/update.kvf' >> '%s/data.kvf'" % (game, game))
                lines.append("sync '%s/data.kvf'" % game)
                lines.append("rm -f '%s/update.kvf' '%s/update.kvh'" % (game, game))
        return "\n".join(lines)

    def full_update(self):
        game = os.path.join(self.run_dir, "game")
        ours, base, rss = [], [], []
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
            fresh_copy(os.path.join(self.w, "game"), game)
            t, _, _ = run_timed(sh(self.baseline_update_script(game)))
            base.append(t)
            self.log("  full update, run %d: updater %.2f s (%.0f MB peak), unzip + cat %.2f s" %
                     (rep + 1, ours[-1], kb / 1024, base[-1]))
        self.results["full_update"] = {"updater": ours, "baseline": base, "peak_rss_kb": rss}
        shutil.rmtree(game)

    # --------------------------------------------------------- extraction

    def extraction(self):
        out = os.path.join(self.run_dir, "extract")
        tools = {
            "updater": lambda pkg: [self.args.bench_tool, "extract", pkg, out],
            "unzip": lambda pkg: sh("unzip -o -q '%s' -d '%s'\nsync $(find '%s' -type f)" % (pkg, out, out)),
            "bsdtar": lambda pkg: sh("bsdtar -xf '%s' -C '%s'\nsync $(find '%s' -type f)" % (pkg, out, out)),
        }
        times = {name: [] for name in tools}
        for rep in range(self.args.reps):
            for name, make in tools.items():
                total = 0.0
                for pkg in self.packages:
                    if os.path.exists(out):
                        shutil.rmtree(out)
                    os.makedirs(out)
                    settle()
                    t, _, _ = run_timed(make(pkg))
                    total += t
                times[name].append(total)
            self.log("  extraction, run %d: %s" % (rep + 1, ", ".join("%s %.2f s" % (n, v[-1]) for n, v in times.items())))
        shutil.rmtree(out, ignore_errors=True)
        self.results["extraction"] = times

    # --------------------------------------------------------------- merge

    def merge(self):
        game = os.path.join(self.run_dir, "game")
        ours, base = [], []
        stage = os.path.join(self.w, "stage")
        for rep in range(self.args.reps):
            for which in ("updater", "cat"):
                fresh_copy(os.path.join(self.w, "game"), game)
                total = 0.0
                for k in range(9):
                    for name in ("update.kvh", "update.kvf"):
                        shutil.copyfile(os.path.join(stage, "pkg%d" % k, name), os.path.join(game, name))
                    settle()
                    if which == "updater":
                        t, _, _ = run_timed([self.args.pack, "merge", game])
                    else:
                        t, _, _ = run_timed(sh("cat '%s/update.kvf' >> '%s/data.kvf'\nsync '%s/data.kvf'" %
                                               (game, game, game)))
                        os.unlink(os.path.join(game, "update.kvh"))
                        os.unlink(os.path.join(game, "update.kvf"))
                    total += t
                (ours if which == "updater" else base).append(total)
            self.log("  merge, run %d: kelvra-pack merge %.2f s, cat %.2f s" % (rep + 1, ours[-1], base[-1]))
        shutil.rmtree(game, ignore_errors=True)
        self.results["merge"] = {"updater": ours, "cat": base}

    # --------------------------------------------------------------- index

    def index(self):
        game = os.path.join(self.run_dir, "index")
        os.makedirs(game, exist_ok=True)
        shutil.copyfile(os.path.join(self.w, "game", "data.kvh"), os.path.join(game, "data.kvh"))
        runs = []
        for _ in range(max(3, self.args.reps)):
            settle()
            r = subprocess.run([self.args.bench_tool, "index", game], check=True, stdout=subprocess.PIPE, text=True)
            runs.append(json.loads(r.stdout))
        shutil.rmtree(game)
        self.results["index"] = runs
        self.log("  index: %d entries, load %.1f ms, save %.1f ms" %
                 (runs[0]["entries"], median([r["read_ms"] + r["decode_ms"] for r in runs]),
                  median([r["encode_ms"] + r["write_ms"] for r in runs])))

    # ---------------------------------------------------------------- wine

    def wine(self):
        """The Windows updater's full update, timed by a driver script that
        prepares nothing itself: it gets the game folder and runs the update to
        its end (pressing the completion message), exit 0 on success."""
        if not self.args.wine_driver:
            self.results["wine"] = None
            return
        game = os.path.join(self.run_dir, "game")
        # What a run costs that has nothing to do (the game at version 10):
        # Wine's start-up, the dialog, the message and its OK button.
        idle = []
        idle_env = dict(self.env, KELVRA_BENCH_ANY_MESSAGE="1")
        for _ in range(3):
            if os.path.exists(game):
                shutil.rmtree(game)
            os.makedirs(game)
            with open(os.path.join(game, "Version.ini"), "w", newline="") as f:
                f.write("[Version]\r\nCheckVersion=2\r\nCurrentVersion=10\r\n")
            t, _, rc = run_timed([self.args.wine_driver, game], env=idle_env, check=False)
            if rc == 0:
                idle.append(t)
        self.log("  Windows updater under Wine with nothing to do: %s" % ", ".join("%.2f s" % t for t in idle))
        times = []
        for rep in range(self.args.reps):
            fresh_copy(os.path.join(self.w, "game"), game)
            t, _, rc = run_timed([self.args.wine_driver, game], env=self.env, check=False)
            if rc != 0:
                self.log("  wine: the driver failed (exit %d); no Windows figure" % rc)
                self.results["wine"] = {"error": "driver exit %d" % rc}
                return
            r = subprocess.run([self.args.pack, "verify", game], stdout=subprocess.PIPE, text=True)
            if r.returncode != 0:
                raise BenchError("the game updated under Wine does not verify: " + r.stdout[-500:])
            times.append(t)
            same = archive_digest(game) == self.final_digest
            self.log("  Windows updater under Wine, run %d: %.2f s, data archive %s the POSIX updater's" %
                     (rep + 1, t, "byte for byte as" if same else "DIFFERENT from"))
            if not same:
                raise BenchError("the Windows updater's data archive differs from the POSIX updater's")
        shutil.rmtree(game, ignore_errors=True)
        self.results["wine"] = {"updater": times, "idle": idle, "same_archive_as_posix": True}


# ------------------------------------------------------------------ report

def table(results, workload):
    r = results
    rows = []

    def row(what, ours, theirs, baseline_name, goal=""):
        ratio = ours / theirs if theirs else float("nan")
        rows.append((what, "%.2f s" % ours, "%.2f s" % theirs, baseline_name, "%.2f" % ratio, goal))

    fu = r["full_update"]
    row("full update (9 steps)", median(fu["updater"]), median(fu["baseline"]), "unzip + cat, same fsyncs", "<= 1.0")
    ex = r["extraction"]
    row("extraction of 9 packages", median(ex["updater"]), median(ex["unzip"]), "unzip -o -q + fsync")
    row("extraction of 9 packages", median(ex["updater"]), median(ex["bsdtar"]), "bsdtar -xf + fsync")
    mg = r["merge"]
    row("merge of 9 deltas", median(mg["updater"]), median(mg["cat"]), "cat >> data.kvf + fsync")
    ix = r["index"]
    load = median([i["read_ms"] + i["decode_ms"] for i in ix])
    save = median([i["encode_ms"] + i["write_ms"] for i in ix])
    rows.append(("index load (%d entries, %.1f MB)" % (ix[0]["entries"], ix[0]["index_bytes"] / 1e6),
                 "%.1f ms" % load, "", "", "", ""))
    rows.append(("index save (encode + durable replace)", "%.1f ms" % save, "", "", "", ""))
    peak = max(fu["peak_rss_kb"]) / 1024
    rows.append(("updater peak memory (max RSS)", "%.1f MB" % peak, "", "", "", "< 100 MB"))
    wine = r.get("wine")
    if wine and "updater" in wine:
        rows.append(("full update, Windows updater under Wine", "%.2f s" % median(wine["updater"]),
                     "%.2f s" % median(fu["updater"]), "POSIX updater",
                     "%.2f" % (median(wine["updater"]) / median(fu["updater"])),
                     "same data archive bytes as POSIX"))
        if wine.get("idle"):
            idle = median(wine["idle"])
            rows.append(("  of which Wine start-up and the message (run with nothing to do)", "%.2f s" % idle,
                         "", "", "", ""))
            rows.append(("  full update under Wine less that start-up", "%.2f s" % (median(wine["updater"]) - idle),
                         "%.2f s" % median(fu["updater"]), "POSIX updater",
                         "%.2f" % ((median(wine["updater"]) - idle) / median(fu["updater"])), ""))
    else:
        rows.append(("full update, Windows updater under Wine", "not measured", "", "",
                     "", (wine or {}).get("error", "no driver")))
    head = ("measurement", "Kelvra", "baseline", "baseline is", "ratio", "goal")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(x) + " |" for x in rows]
    intro = ("Workload: game with %d entries, data.kvf %.2f GB, data.kvh %.1f MB; nine packages with "
             "update.kvf totalling %.0f MB (%.0f MB of ZIP). Median of %d runs; ratio = Kelvra / baseline."
             % (workload["entries"], workload["data_kvf_bytes"] / 2**30, workload["data_kvh_bytes"] / 1e6,
                workload["delta_bytes"] / 2**20, sum(p["zip_bytes"] for p in workload["packages"]) / 2**20,
                len(fu["updater"])))
    return intro, lines, rows


def svg(rows, path):
    """Horizontal bars of the ratios, with the 1.0 line."""
    bars = [(r[0] + " vs " + r[3], float(r[4])) for r in rows if r[4]]
    width, left, bar_h, gap = 760, 360, 22, 10
    scale_max = max([1.5] + [b[1] * 1.1 for b in bars])
    plot_w = width - left - 40
    height = 70 + len(bars) * (bar_h + gap)
    x = lambda v: left + plot_w * v / scale_max  # noqa: E731
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">'
           % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="20" font-size="14" font-weight="bold">Kelvra / baseline time (lower is faster)</text>']
    for i, (label, v) in enumerate(bars):
        y = 40 + i * (bar_h + gap)
        colour = "#3a7d44" if v <= 1.0 else "#c0392b"
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (left - 8, y + 15, label.replace("&", "&amp;")
                                                                         .replace("<", "&lt;")))
        out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>' % (left, y, x(v) - left, bar_h, colour))
        out.append('<text x="%.1f" y="%d">%.2f</text>' % (x(v) + 4, y + 15, v))
    out.append('<line x1="%.1f" y1="30" x2="%.1f" y2="%d" stroke="black" stroke-dasharray="4 3"/>'
               % (x(1.0), x(1.0), height - 18))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">1.0</text>' % (x(1.0), height - 4))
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
    args = ap.parse_args()
    with open(os.path.join(args.workload, "workload.json")) as f:
        workload = json.load(f)
    b = Bench(args)
    started = time.monotonic()
    b.log("full update")
    b.full_update()
    b.log("extraction")
    b.extraction()
    b.log("merge")
    b.merge()
    b.log("index")
    b.index()
    b.log("Windows updater")
    b.wine()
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
