#!/usr/bin/env python3
"""Crash convergence and I/O faults of the POSIX updater.

From one sample game at version 1 and an updater carrying nine packages:

 1. The reference: the updater runs once, undisturbed, with a call trace
    (KELVRA_FAULT_TRACE): every file open for writing, write, fsync, rename
    and removal it makes, numbered.
 2. Kill points: the run starts again from the same game many times, each time
    killed (KELVRA_FAULT=kill:N, SIGKILL right before call N) at another call,
    chosen across every kind of work: extraction of package files, body copies
    into data.kvf, index writes, Version.ini writes, removal of the update
    files, the new versions of world.pak made from its two deltas, and the
    final step with the deletion list. Some runs are killed a
    second time during their rerun, and some are killed from outside after a
    random delay, between or inside calls. After each kill the game folder must
    be usable: Version.ini readable, data.kvh decodable, every entry and free
    range inside data.kvf (`kelvra-pack verify` and our own reader); and the
    data archive must hold one whole version, entry by entry and body for
    body: the game's as it was, or as one of the reference run's index
    replacements left it (learnt by killing the reference right after each
    one), never a mix or a body overwritten under a committed index. Then the
    updater reruns until it completes, and the folder is compared with the
    reference: every file's bytes (data.kvh and data.kvf aside), no extra or
    missing file, and the data archive entry by entry (path, length, time,
    body) plus its header's version, file count and reserved bytes. Whether
    data.kvh/data.kvf also came out byte-identical is counted apart: a step
    that was killed after its index was written but before its version was
    recorded is repeated, so its bodies land a second time elsewhere in
    data.kvf, which is the same archive in a different layout.
 3. I/O faults: one chosen call fails ("no space" for writes and opens, an I/O
    error for renames, fsyncs and removals). The run must report it (exit 1
    and a status line with its code) or, where the failure is harmless,
    complete with the reference's result; the folder must be usable; and a
    rerun without the fault must converge.

Writes a JSON and a Markdown report into the work folder and prints the
summary. Exit status 0 when there was no divergence, no unusable state and no
mishandled fault, 1 otherwise, 2 on a harness error.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

from kelvra_testing import data_archive as kv
from kelvra_testing.sample_game import WORLD as DELTA_TARGET
from kelvra_testing.updater_runs import Hung, add_harness_arguments, prepare_work, run_updater

ARCHIVE_FILES = {"data.kvh", "data.kvf"}
TEMP_NAME = re.compile(r"\.\d+\.\d+\.tmp$")
STATUS_CODE = re.compile(r"\.c\d+\s*$")


class HarnessError(Exception):
    pass


# ---------------------------------------------------------------- game states

def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_digests(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if rel in ARCHIVE_FILES:
                continue
            with open(path, "rb") as f:
                out[rel] = sha(f.read())
    return out


def archive_state(folder):
    """The data archive by content: header fields and every entry by path."""
    idx = kv.read_index_file(os.path.join(folder, "data.kvh"))
    entries = {}
    for path, e, body in kv.bodies(idx, os.path.join(folder, "data.kvf")):
        key = path.lower()
        if key in entries:
            raise HarnessError("two entries at %r" % path)
        entries[key] = (path.hex(), e.length, e.time, sha(body))
    return {"version": idx.version, "file_count": idx.file_count, "reserved": idx.reserved.hex(),
            "entries": entries}


def layout_digest(folder):
    h = hashlib.sha256()
    for name in sorted(ARCHIVE_FILES):
        with open(os.path.join(folder, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def snapshot(folder):
    return {"files": file_digests(folder), "archive": archive_state(folder),
            "layout": layout_digest(folder),
            "data_size": os.path.getsize(os.path.join(folder, "data.kvf"))}


def differences(ref, got, limit=8):
    """What differs between two snapshots by content (empty when they agree)."""
    out = []
    rf, gf = ref["files"], got["files"]
    for rel in sorted(set(rf) - set(gf)):
        out.append("missing file " + rel)
    for rel in sorted(set(gf) - set(rf)):
        out.append("extra file " + rel)
    for rel in sorted(set(rf) & set(gf)):
        if rf[rel] != gf[rel]:
            out.append("file differs " + rel)
    ra, ga = ref["archive"], got["archive"]
    for field in ("version", "file_count", "reserved"):
        if ra[field] != ga[field]:
            out.append("index %s %r, reference %r" % (field, ga[field], ra[field]))
    re_, ge = ra["entries"], ga["entries"]
    for key in sorted(set(re_) - set(ge)):
        out.append("archive lacks " + bytes.fromhex(re_[key][0]).decode("gbk", "replace"))
    for key in sorted(set(ge) - set(re_)):
        out.append("archive has extra " + bytes.fromhex(ge[key][0]).decode("gbk", "replace"))
    for key in sorted(set(re_) & set(ge)):
        if re_[key] != ge[key]:
            out.append("archive entry differs " + bytes.fromhex(re_[key][0]).decode("gbk", "replace"))
    return out[:limit] + (["... %d more" % (len(out) - limit)] if len(out) > limit else [])


def leftover(difference):
    """A difference that is only a temporary file an interrupted write left."""
    return difference.startswith("extra file ") and bool(TEMP_NAME.search(difference))


def usable(pack, folder):
    """Problems that would keep the game or a rerun from using the folder."""
    problems = []
    try:
        with open(os.path.join(folder, "Version.ini"), "rb") as f:
            ini = f.read().decode("latin-1")
        m = re.search(r"(?im)^\s*CurrentVersion\s*=\s*(\d+)", ini)
        if not m or not 1 <= int(m.group(1)) <= 10:
            problems.append("Version.ini has no CurrentVersion 1..10: %r" % ini[:120])
        if not re.search(r"(?im)^\s*CheckVersion\s*=\s*2", ini):
            problems.append("Version.ini lost CheckVersion=2")
    except OSError as e:
        problems.append("Version.ini unreadable: %s" % e)
    try:
        idx = kv.read_index_file(os.path.join(folder, "data.kvh"))
        problems += kv.extent_problems(idx, os.path.getsize(os.path.join(folder, "data.kvf")))
    except (OSError, kv.Malformed) as e:
        problems.append("index unreadable: %s" % e)
    r = subprocess.run([pack, "verify", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        problems.append("kelvra-pack verify: " + r.stdout.decode("utf-8", "replace").strip()[-300:])
    return problems


def committed_versions(args, runner, calls, initial_state):
    """The archive as the game had it and as each index replacement of the
    reference run left it: the only states a kill may leave it in."""
    states = [initial_state]
    for n, point, target in calls:
        if point != "rename" or os.path.basename(target) != "data.kvh":
            continue
        fresh_game(args.initial, args.game_dir)
        rc, out, _ = runner.run(args.game_dir, fault="kill:%d" % (n + 1))
        if rc != -signal.SIGKILL:
            raise HarnessError("the reference was not killed after its index write at call %d (exit %s)" % (n, rc))
        state = archive_state(args.game_dir)
        if state not in states:
            states.append(state)
    return states


def version_problem(folder, versions):
    """Why the archive in folder is no whole committed version (None when it is one)."""
    try:
        state = archive_state(folder)
    except (OSError, kv.Malformed, HarnessError) as e:
        return "archive unreadable: %s" % e
    if state in versions:
        return None
    same = [v for v in versions if v["version"] == state["version"]] or versions
    diffs = min((differences({"files": {}, "archive": v}, {"files": {}, "archive": state}) for v in same), key=len)
    return "archive at index version %d is no whole version: %s" % (state["version"], "; ".join(diffs))


# ------------------------------------------------------------------- running

class Runner:
    def __init__(self, updater, env, timeout):
        self.updater, self.env, self.timeout = updater, env, timeout

    def run(self, game, fault=None, trace=None, kill_after=None):
        env = dict(self.env)
        env.pop("KELVRA_FAULT", None)
        env.pop("KELVRA_FAULT_TRACE", None)
        if fault:
            env["KELVRA_FAULT"] = fault
        if trace:
            env["KELVRA_FAULT_TRACE"] = trace
        try:
            r = run_updater([self.updater, "--dir", game], env, self.timeout, kill_after)
        except Hung:
            raise HarnessError("the updater hung (fault %s)" % fault)
        return r.returncode, r.output, r.seconds


def fresh_game(initial, game):
    if os.path.exists(game):
        shutil.rmtree(game)
    shutil.copytree(initial, game, copy_function=shutil.copy2)


def rerun_to_completion(runner, game, most=3):
    """Reruns without faults until the updater exits 0; the number of runs, or
    None with the last output when it never completes."""
    out = ""
    for n in range(1, most + 1):
        rc, out, _ = runner.run(game)
        if rc == 0:
            return n, out
    return None, out


# --------------------------------------------------------------- the trace

def read_trace(path):
    calls = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            n, point, target = line.rstrip("\n").split(" ", 2)
            calls.append((int(n), point, target))
    return calls


def classify(calls):
    """Kind of work of every call, by the file it touches and where it stands."""
    last_version = max((i for i, (_, p, t) in enumerate(calls) if os.path.basename(t).startswith("Version.ini")),
                       default=len(calls))
    kinds = []
    for i, (_, point, target) in enumerate(calls):
        base = TEMP_NAME.sub("", os.path.basename(target))
        if i > last_version:
            kind = "deletion list"
        elif base == "Version.ini":
            kind = "Version.ini write"
        elif base == "data.kvf":
            kind = "body copy"
        elif base == "data.kvh":
            kind = "index write"
        elif point == "remove":
            kind = "update file removal"
        elif base == DELTA_TARGET:
            # The new version of a large loose file, made from the old one by
            # the package's .kvdelta.
            kind = "delta"
        else:
            kind = "extraction"
        kinds.append(kind)
    return kinds


def choose_points(kinds, count, rng):
    """count call numbers (1-based), spread over the kinds: each kind gets its
    share, the rare ones all their calls; every call at most once."""
    by_kind = {}
    for i, k in enumerate(kinds):
        by_kind.setdefault(k, []).append(i + 1)
    if count >= len(kinds):
        return list(range(1, len(kinds) + 1))
    chosen = set()
    share = max(1, count // len(by_kind))
    for k, calls in by_kind.items():
        take = min(len(calls), share)
        # Evenly over the kind's calls, so early and late steps both get hit.
        step = len(calls) / take
        chosen.update(calls[int(j * step + rng.random() * step)] for j in range(take))
    rest = [n for n in range(1, len(kinds) + 1) if n not in chosen]
    rng.shuffle(rest)
    chosen.update(rest[: max(0, count - len(chosen))])
    return sorted(chosen)[:count] if len(chosen) > count else sorted(chosen)


# ------------------------------------------------------------------ scenarios

class Results:
    def __init__(self):
        self.kills = []    # one record per kill scenario
        self.faults = []   # one record per fault scenario
        self.problems = []
        self.warnings = []

    def problem(self, text):
        self.problems.append(text)
        print("  PROBLEM: " + text, flush=True)


def check_after(args, game, record, label, what, results):
    """After a kill, a fault or a cut: the folder must be usable and its
    archive one whole version."""
    problems = usable(args.pack, game)
    record["usable"] = not problems
    if problems:
        results.problem("%s: folder unusable after the %s: %s" % (label, what, "; ".join(problems)))
    torn = version_problem(game, args.versions)
    record["whole_version"] = torn is None
    if torn:
        results.problem("%s: %s" % (label, torn))


def rerun_snapshot(runner, game, record, label, results):
    """Reruns to completion and gives the folder's snapshot; None (and a
    problem) when no rerun completes."""
    runs, out = rerun_to_completion(runner, game)
    record["reruns"] = runs
    if runs is None:
        record["converged"] = False
        results.problem("%s: the rerun never completed: %s" % (label, out.strip()[-300:]))
        return None
    return snapshot(game)


def kill_scenario(args, runner, ref, record, results):
    """Kills (once or twice, by call number or by time), checks the folder after
    each kill, reruns to completion and compares with the reference."""
    game = args.game_dir
    fresh_game(args.initial, game)
    label = record["label"]
    for nth, kill in enumerate(record["kills"]):
        if kill["how"] == "call":
            rc, out, _ = runner.run(game, fault="kill:%d" % kill["at"])
        else:
            rc, out, _ = runner.run(game, kill_after=kill["at"])
        kill["killed"] = rc == -signal.SIGKILL
        if not kill["killed"]:
            # The first run makes the reference's calls, so it must meet its
            # kill; a rerun (or a run given a delay) may complete first.
            if kill["how"] == "call" and nth == 0:
                results.problem("%s: the run was not killed at call %d (exit %s)" % (label, kill["at"], rc))
            continue
        check_after(args, game, kill, label, "kill", results)
    got = rerun_snapshot(runner, game, record, label, results)
    if got is None:
        return
    diffs = differences(ref, got)
    record["converged"] = not diffs
    record["differences"] = diffs
    record["layout_identical"] = got["layout"] == ref["layout"]
    record["data_growth"] = got["data_size"] - ref["data_size"]
    record["leftovers_only"] = bool(diffs) and all(leftover(d) for d in diffs)
    if record["leftovers_only"] and args.leftovers == "warn":
        results.warnings.append("%s: left temporary files behind: %s" % (label, "; ".join(diffs)))
    elif diffs:
        what = "left temporary files behind" if record["leftovers_only"] else "diverged from the reference"
        results.problem("%s: %s: %s" % (label, what, "; ".join(diffs)))


def fault_scenario(args, runner, ref, calls, kinds, record, results):
    game = args.game_dir
    fresh_game(args.initial, game)
    label = record["label"]
    rc, out, _ = runner.run(game, fault=record["fault"])
    lines = [l for l in out.splitlines() if l.strip()]
    record["exit"] = rc
    record["last_line"] = lines[-1] if lines else ""
    if rc == 1:
        record["reported"] = bool(STATUS_CODE.search(record["last_line"]))
        if not record["reported"]:
            results.problem("%s: exit 1 without a status code: %r" % (label, record["last_line"]))
    elif rc == 0:
        # Completed in spite of the fault: only fine when nothing was lost.
        diffs = differences(ref, snapshot(game))
        record["reported"] = False
        if diffs:
            results.problem("%s: completed (exit 0) but differs: %s" % (label, "; ".join(diffs)))
    else:
        results.problem("%s: unexpected exit %s: %r" % (label, rc, record["last_line"]))
    check_after(args, game, record, label, "fault", results)
    got = rerun_snapshot(runner, game, record, label, results)
    if got is None:
        return
    diffs = differences(ref, got)
    record["converged"] = not diffs
    if diffs:
        results.problem("%s: rerun diverged: %s" % (label, "; ".join(diffs)))


def fault_plan(calls, kinds, count, rng):
    """Faults at chosen calls: for every kind of work and every point that
    occurs in it, the first, a middle and the last such call (as many as count
    allows). KELVRA_FAULT counts the calls of the one point, so the number
    given is the call's rank among the calls of its point."""
    rank = {}
    seen = {}
    for i, (_, point, _) in enumerate(calls):
        seen[point] = seen.get(point, 0) + 1
        rank[i] = seen[point]
    groups = {}
    for i, (_, point, _) in enumerate(calls):
        groups.setdefault((kinds[i], point), []).append(i)
    picks = []
    for (kind, point), idxs in sorted(groups.items()):
        for i in sorted({idxs[0], idxs[len(idxs) // 2], idxs[-1]}):
            picks.append((kind, point, i))
    rng.shuffle(picks)
    picks = sorted(picks[:count], key=lambda p: p[2])
    return [{"label": "fault %s:%d (%s, %s)" % (p, rank[i], kind, os.path.basename(calls[i][2])),
             "fault": "%s:%d" % (p, rank[i]), "kind": kind, "point": p, "call": i + 1}
            for kind, p, i in picks]


# ---------------------------------------------------------------- reporting

def summarize(results, total_calls, kinds, versions, elapsed):
    kill_count = sum(1 for r in results.kills for k in r["kills"] if k.get("killed"))
    by_kind = {}
    for r in results.kills:
        for k in r["kills"]:
            if not k.get("killed"):
                continue
            by_kind.setdefault(k["kind"], [0, 0])
            by_kind[k["kind"]][0] += 1
            by_kind[k["kind"]][1] += 0 if k.get("usable", True) else 1
    s = {
        "calls_in_reference_run": total_calls,
        "calls_by_kind": {k: kinds.count(k) for k in sorted(set(kinds))},
        "kill_scenarios": len(results.kills),
        "kill_points": kill_count,
        "kill_points_by_kind": {k: v[0] for k, v in sorted(by_kind.items())},
        "unusable_after_kill": sum(v[1] for v in by_kind.values()),
        "committed_versions": len(versions),
        "whole_version_after_kill": sum(1 for r in results.kills for k in r["kills"]
                                        if k.get("killed") and k.get("whole_version")),
        "torn_archive_after_kill": sum(1 for r in results.kills for k in r["kills"]
                                       if k.get("killed") and k.get("whole_version") is False),
        "torn_archive_after_fault": sum(1 for r in results.faults if r.get("whole_version") is False),
        "divergences": sum(1 for r in results.kills if not r.get("converged")),
        "divergences_in_content": sum(1 for r in results.kills
                                      if not r.get("converged") and not r.get("leftovers_only")),
        "divergences_only_leftover_temporaries": sum(1 for r in results.kills if r.get("leftovers_only")),
        "layout_identical": sum(1 for r in results.kills if r.get("layout_identical")),
        "max_data_growth": max([r.get("data_growth", 0) for r in results.kills] or [0]),
        "max_reruns": max([r.get("reruns") or 0 for r in results.kills] or [0]),
        "fault_scenarios": len(results.faults),
        "faults_reported": sum(1 for r in results.faults if r.get("reported")),
        "faults_completed_anyway": sum(1 for r in results.faults if r.get("exit") == 0),
        "fault_divergences": sum(1 for r in results.faults if not r.get("converged")),
        "problems": len(results.problems),
        "warnings": len(results.warnings),
        "seconds": round(elapsed, 1),
    }
    return s


def write_reports(work, summary, results):
    with open(os.path.join(work, "crashtest.json"), "w") as f:
        json.dump({"summary": summary, "kills": results.kills, "faults": results.faults,
                   "problems": results.problems, "warnings": results.warnings}, f, indent=1, ensure_ascii=False)
    lines = ["# Crash convergence", "",
             "| figure | value |", "|---|---|"]
    for k, v in summary.items():
        lines.append("| %s | %s |" % (k.replace("_", " "), v))
    lines += ["", "## Faults", "", "| fault | exit | status line | usable | rerun converged |", "|---|---|---|---|---|"]
    for r in results.faults:
        lines.append("| %s | %s | %s | %s | %s |" % (r["label"], r.get("exit"), r.get("last_line", "").replace("|", "/"),
                                                  r.get("usable"), r.get("converged")))
    if results.problems:
        lines += ["", "## Problems", ""] + ["- " + p for p in results.problems]
    if results.warnings:
        lines += ["", "## Warnings", ""] + ["- " + p for p in results.warnings]
    with open(os.path.join(work, "crashtest.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


# --------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_harness_arguments(ap)
    ap.add_argument("--points", type=int, default=500, help="kill points in all (default 500)")
    ap.add_argument("--double", type=float, default=0.1, help="share of scenarios killed twice (default 0.1)")
    ap.add_argument("--timed", type=float, default=0.05, help="share of kills made from outside after a random delay")
    ap.add_argument("--faults", type=int, default=24, help="I/O fault scenarios (default 24)")
    ap.add_argument("--leftovers", choices=["fail", "warn"], default="fail",
                    help="whether temporary files that a killed run left behind fail the test (default) "
                         "or are only counted")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    started = time.monotonic()

    runner = Runner(args.updater, prepare_work(args), args.timeout)

    # 1. The reference run, traced.
    trace = os.path.join(args.work, "reference.trace")
    if os.path.exists(trace):
        os.unlink(trace)
    fresh_game(args.initial, args.game_dir)
    initial_state = archive_state(args.game_dir)
    rc, out, ref_seconds = runner.run(args.game_dir, trace=trace)
    if rc != 0:
        raise HarnessError("the reference run failed (exit %s):\n%s" % (rc, out))
    ref = snapshot(args.game_dir)
    calls = read_trace(trace)
    kinds = classify(calls)
    print("reference: %d calls in %.2f s; %s" % (len(calls), ref_seconds,
          ", ".join("%s %d" % (k, kinds.count(k)) for k in sorted(set(kinds)))), flush=True)
    args.versions = committed_versions(args, runner, calls, initial_state)
    if ref["archive"] not in args.versions:
        raise HarnessError("the reference's final archive is none of its committed versions")
    print("committed versions of the archive: %d (the game's and one per index write)" % len(args.versions),
          flush=True)

    # 2. Kill scenarios. Single kills at chosen calls first; the rest of the
    # kill points go to double kills and to kills from outside by time.
    results = Results()
    timed = int(args.points * args.timed)
    double = int(args.points * args.double / 2)
    singles = max(1, args.points - timed - 2 * double)
    first = choose_points(kinds, singles, rng)
    while len(first) < singles:  # more points than calls: the calls again
        first += choose_points(kinds, singles - len(first), rng)
    scenarios = [{"label": "kill at call %d (%s)" % (n, kinds[n - 1]),
                  "kills": [{"how": "call", "at": n, "kind": kinds[n - 1]}]} for n in first[:singles]]
    for _ in range(double):
        n = rng.randrange(1, len(calls) + 1)
        # The rerun starts where the first run stopped, so it makes fewer calls;
        # a second point past its end just lets it complete (counted as such).
        m = rng.randrange(1, max(2, len(calls) - n + 1))
        scenarios.append({"label": "kill at call %d, then at call %d of the rerun" % (n, m),
                          "kills": [{"how": "call", "at": n, "kind": kinds[n - 1]},
                                    {"how": "call", "at": m, "kind": "rerun"}]})
    for _ in range(timed):
        delay = rng.random() * ref_seconds
        scenarios.append({"label": "kill after %.3f s" % delay,
                          "kills": [{"how": "time", "at": delay, "kind": "by time"}]})
    killed = 0
    i = 0
    while i < len(scenarios):
        record = scenarios[i]
        kill_scenario(args, runner, ref, record, results)
        results.kills.append(record)
        killed += sum(1 for k in record["kills"] if k.get("killed"))
        i += 1
        if i == len(scenarios) and killed < args.points:
            # A rerun or a delayed kill that came too late: top up with kills
            # at random calls until the number of kill points is reached.
            n = rng.randrange(1, len(calls) + 1)
            scenarios.append({"label": "kill at call %d (%s)" % (n, kinds[n - 1]),
                              "kills": [{"how": "call", "at": n, "kind": kinds[n - 1]}]})
        if i % 25 == 0 or i == len(scenarios):
            print("  %d/%d kill scenarios, %d kill points, %d problems" %
                  (i, len(scenarios), killed, len(results.problems)), flush=True)

    # 3. I/O faults.
    for record in fault_plan(calls, kinds, args.faults, rng):
        fault_scenario(args, runner, ref, calls, kinds, record, results)
        results.faults.append(record)
    print("  %d fault scenarios, %d problems" % (len(results.faults), len(results.problems)), flush=True)

    summary = summarize(results, len(calls), kinds, args.versions, time.monotonic() - started)
    write_reports(args.work, summary, results)
    shutil.rmtree(args.game_dir, ignore_errors=True)
    width = max(len(k) for k in summary)
    for k, v in summary.items():
        print("%-*s  %s" % (width, k.replace("_", " "), v))
    print("reports: %s" % os.path.join(args.work, "crashtest.md"))
    return 1 if results.problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except HarnessError as e:
        print("crashtest: %s" % e, file=sys.stderr)
        sys.exit(2)
