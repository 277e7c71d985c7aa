#!/usr/bin/env python3
"""Power cuts during an update of the POSIX updater.

A kill leaves everything the process wrote in the system's cache; a power cut
keeps only what reached the disk. The updater's reference run records every
change it makes to the game folder (KELVRA_POWER_JOURNAL: files opened for
writing, writes with their bytes, truncations, flushes, renames, removals,
folders made, folders synced). From that journal this harness rebuilds the
folder as a cut right before a chosen call would leave it, under a
pessimistic model of the disk:

  - a file keeps what it held at its last flush; of what was written to it
    since, each write may be lost, kept, or kept in part;
  - a name made, renamed or removed in a folder (a creation, a rename, a
    removal, a new subfolder) survives only when that folder was synced
    afterwards; of the changes since its last sync, any may have reached the
    disk: none, the first few in order, or any of them in any order;
  - a barrier of the file system (syncfs) flushes every file and syncs
    every folder at once.

Each cut point is rebuilt in one of four ways: everything unflushed lost,
everything kept (what a kill leaves), a random mix, or reordered (the newest
unflushed writes and name changes kept, older ones lost). Cut points go first
to the moments right before a flush or a folder sync, where the most is
unflushed, then spread over every kind of work. The folder must then
be usable, its data archive must hold one whole version (the game's, or one
the reference committed), and a rerun of the updater must complete and give
the reference's result: every file and every archive entry by content.

Exit status 0 when every cut point passes, 1 otherwise, 2 on a harness error.
"""
import argparse
import json
import mmap
import os
import random
import shutil
import sys
import time

import crashtest as ct
from kelvra_testing.game_folder import FOLDER_LOCK
from kelvra_testing.updater_runs import add_harness_arguments, prepare_work


class Inode:
    """A file's bytes as the disk has them, and the changes made since its last flush."""

    def __init__(self, data=b""):
        self.durable = bytearray(data)
        self.pending = []  # ("write", offset, data offset, length) or ("truncate", length)


def apply(content, change, data, keep=None):
    """Applies one change to content; keep cuts a write to its first bytes."""
    if change[0] == "truncate":
        del content[change[1]:]
        content.extend(b"\0" * (change[1] - len(content)))
        return
    _, offset, at, length = change
    if keep is not None:
        length = keep
    if len(content) < offset:
        content.extend(b"\0" * (offset - len(content)))
    content[offset:offset + length] = data[at:at + length]


class Disk:
    """The game folder as the updater sees it (names, files) and as the disk
    holds it, driven by the journal's changes in order."""

    def __init__(self, initial, data):
        self.data = data
        self.names = {}          # relative path -> inode, as the process sees them
        self.durable_names = {}  # the same, as the disk holds them
        self.folders = {""}
        self.durable_folders = {""}
        self.pending = {}        # folder -> its unsynced name changes, in order
        # The file each name was last opened as: a write or flush goes to the
        # open file, which may have taken another name since (a step's files
        # are renamed before the barrier that flushes them).
        self.opened = {}
        for root, dirs, files in os.walk(initial):
            rel = os.path.relpath(root, initial)
            rel = "" if rel == "." else rel
            for d in dirs:
                self.folders.add(os.path.join(rel, d))
            for f in files:
                with open(os.path.join(root, f), "rb") as h:
                    self.names[os.path.join(rel, f)] = Inode(h.read())
        self.durable_names = dict(self.names)
        self.durable_folders = set(self.folders)

    def open_file(self, path):
        return self.opened[path] if path in self.opened else self.names[path]

    def name_change(self, path, change):
        self.pending.setdefault(os.path.dirname(path), []).append(change)

    def change(self, op, path, other, offset, length, at):
        if op == "open":
            if path not in self.names:
                if not offset:
                    raise ct.HarnessError("journal opens %r, which does not exist, without creating it" % path)
                self.names[path] = Inode()
                self.name_change(path, ("link", path, self.names[path]))
            self.opened[path] = self.names[path]
            if length:
                self.names[path].pending.append(("truncate", 0))
        elif op == "write":
            self.open_file(path).pending.append(("write", offset, at, length))
        elif op == "truncate":
            self.open_file(path).pending.append(("truncate", length))
        elif op == "fsync":
            inode = self.open_file(path)
            for c in inode.pending:
                apply(inode.durable, c, self.data)
            inode.pending = []
        elif op == "rename":
            if os.path.dirname(path) != os.path.dirname(other):
                raise ct.HarnessError("a rename across folders (%r to %r) is not modelled" % (path, other))
            inode = self.names.pop(path)
            self.names[other] = inode
            self.name_change(other, ("rename", path, other, inode))
        elif op == "remove":
            if self.names.pop(path, None) is not None:
                self.name_change(path, ("unlink", path))
        elif op == "mkdir":
            self.folders.add(path)
            self.name_change(path, ("mkdir", path))
        elif op == "fsync-folder":
            for c in self.pending.pop(path, []):
                self.settle(c)
        elif op == "syncfs":
            # The barrier of the whole file system (the game folder lies on
            # one): every file's data and every folder's names, whoever
            # changed them, are on the disk once it returns.
            for inode in {id(i): i for i in self.names.values()}.values():
                for c in inode.pending:
                    apply(inode.durable, c, self.data)
                inode.pending = []
            for folder in list(self.pending):
                for c in self.pending.pop(folder):
                    self.settle(c)
        else:
            raise ct.HarnessError("unknown journal change %r" % op)

    def settle(self, c, names=None, folders=None):
        """Makes one name change part of the disk (or of the given copy of it)."""
        names = self.durable_names if names is None else names
        folders = self.durable_folders if folders is None else folders
        if c[0] == "link":
            names[c[1]] = c[2]
        elif c[0] == "rename":
            names.pop(c[1], None)
            names[c[2]] = c[3]
        elif c[0] == "unlink":
            names.pop(c[1], None)
        elif c[0] == "mkdir":
            folders.add(c[1])

    def cut(self, folder, way, rng):
        """Writes into folder what the disk holds after a cut now."""
        names = dict(self.durable_names)
        folders = set(self.durable_folders)
        for changes in self.pending.values():
            if way == "reordered":
                # The newest reached the disk, older ones did not.
                kept = changes[rng.randint(1, len(changes)):] if rng.random() < 0.7 else changes[-1:]
            elif way == "mixed" and rng.random() < 0.5:
                # The disk may have written them in any order.
                kept = [c for c in changes if rng.random() < 0.5]
            else:
                keep = {"lost": 0, "kept": len(changes)}.get(way, None)
                if keep is None:
                    keep = rng.choice([0, rng.randint(0, len(changes)), len(changes)])
                kept = changes[:keep]
            for c in kept:
                self.settle(c, names, folders)
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        reachable = lambda p: all(a in folders for a in ancestors(p))  # noqa: E731
        for f in sorted(folders, key=len):
            if f and reachable(f):
                os.makedirs(os.path.join(folder, f), exist_ok=True)
        written = {}
        for path, inode in names.items():
            if not reachable(path):
                continue
            if id(inode) not in written:
                written[id(inode)] = self.content(inode, way, rng)
            with open(os.path.join(folder, path), "wb") as h:
                h.write(written[id(inode)])

    def content(self, inode, way, rng):
        content = bytearray(inode.durable)
        first_kept = rng.randint(0, len(inode.pending)) if way == "reordered" else 0
        for i, c in enumerate(inode.pending):
            if way == "kept" or (way == "reordered" and i >= first_kept):
                apply(content, c, self.data)
            elif way == "mixed":
                chance = rng.random()
                if chance < 0.4:
                    continue
                if c[0] == "write" and chance < 0.6:
                    apply(content, c, self.data, keep=rng.randint(0, c[3]))
                else:
                    apply(content, c, self.data)
        return bytes(content)


def ancestors(path):
    out = []
    while path:
        path = os.path.dirname(path)
        if path:
            out.append(path)
    return out


def read_journal(path, root, log_folder):
    """The journal's changes as (n, op, rel path, rel other, offset, length, data offset).
    Changes to the run's log in log_folder are left out: it is no game state,
    and a power cut there tears nothing the game reads."""
    prefix = root.rstrip("/") + "/"
    log_prefix = log_folder.rstrip("/") + "/"

    def rel(p):
        if p == root:
            return ""
        if not p.startswith(prefix):
            raise ct.HarnessError("the journal names %r, outside the game folder" % p)
        return p[len(prefix):]

    out = []
    with open(path, "rb") as f:
        for line in f:
            n, op, offset, length, at, p, other = line.rstrip(b"\n").split(b"\t")
            if (p.decode("utf-8", "surrogateescape") + "/").startswith(log_prefix):
                continue
            other = other.decode("utf-8", "surrogateescape")
            out.append((int(n), op.decode(), rel(p.decode("utf-8", "surrogateescape")),
                        rel(other) if other else "", int(offset), int(length), int(at)))
    return out


def cut_scenario(args, runner, ref, record, results):
    game = args.game_dir
    label = record["label"]
    ct.check_after(args, game, record, label, "cut", results)
    got = ct.rerun_snapshot(runner, game, record, label, results)
    if got is None:
        return
    diffs = ct.differences(ref, got)
    record["converged"] = not diffs
    if diffs:
        results.problem("%s: diverged from the reference: %s" % (label, "; ".join(diffs)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_harness_arguments(ap)
    ap.add_argument("--cuts", type=int, default=240, help="cut points (default 240)")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    started = time.monotonic()

    env = prepare_work(args)
    runner = ct.Runner(args.updater, env, args.timeout)

    # The reference run, traced (for the kinds of work) and journaled.
    trace = os.path.join(args.work, "powercut.trace")
    journal = os.path.join(args.work, "powercut.journal")
    for p in (trace, journal, journal + ".data"):
        if os.path.exists(p):
            os.unlink(p)
    ct.fresh_game(args.initial, args.game_dir)
    initial_state = ct.archive_state(args.game_dir)
    runner.env = dict(env, KELVRA_POWER_JOURNAL=journal)
    rc, out, _ = runner.run(args.game_dir, trace=trace)
    runner.env = env
    if rc != 0:
        raise ct.HarnessError("the reference run failed (exit %s):\n%s" % (rc, out))
    ref = ct.snapshot(args.game_dir)
    calls = ct.read_trace(trace)
    kinds = ct.classify(calls)
    args.versions = ct.committed_versions(args, runner, calls, initial_state)
    with open(journal + ".data", "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if os.path.getsize(journal + ".data") else b""
    changes = read_journal(journal, args.game_dir, env["XDG_STATE_HOME"])

    # The journal must describe the run whole: replayed with nothing lost, it
    # gives the reference's folder.
    disk = Disk(args.initial, data)
    for c in changes:
        disk.change(*c[1:])
    disk.cut(args.game_dir, "kept", rng)
    replayed = ct.snapshot(args.game_dir)
    ref_files = dict(ref["files"])
    ref_files.pop(FOLDER_LOCK, None)
    if replayed["files"] != ref_files or replayed["archive"] != ref["archive"]:
        raise ct.HarnessError("the journal replayed does not give the reference's folder: %s" %
                              "; ".join(ct.differences(dict(ref, files=ref_files), replayed)))

    # Cut points over the whole run (a cut before call N keeps the changes
    # numbered below N), each rebuilt one way.
    # Right before a sync, its folder's unsynced names are the most (a
    # barrier of the file system is traced as a flush).
    folder_syncs = [n for n, point, _ in calls if point == "fsync-folder"]
    flushes = [n for n, point, _ in calls if point == "fsync"]
    points = set()
    for group in (folder_syncs, flushes):
        room = max(0, args.cuts // 2 - len(points))
        points.update(group if len(group) <= room else rng.sample(group, room))
    before_sync = set(points)
    for n in ct.choose_points(kinds, min(args.cuts, len(calls)), rng):
        if len(points) < args.cuts:
            points.add(n)
    points = sorted(points)
    while len(points) < args.cuts:
        points.append(rng.randrange(1, len(calls) + 2))
    points.sort()
    results = ct.Results()
    records = []
    disk = Disk(args.initial, data)
    done = 0
    for n in points:
        while done < len(changes) and changes[done][0] < n:
            disk.change(*changes[done][1:])
            done += 1
        if n in before_sync:
            way = rng.choice(["reordered", "mixed", "lost"])
        else:
            way = rng.choices(["lost", "mixed", "reordered", "kept"], [4, 3, 2, 1])[0]
        kind = kinds[n - 1] if n <= len(kinds) else "after the last call"
        record = {"label": "cut before call %d (%s, unflushed %s)" % (n, kind, way),
                  "call": n, "kind": kind, "way": way}
        disk.cut(args.game_dir, way, rng)
        cut_scenario(args, runner, ref, record, results)
        records.append(record)
        if len(records) % 25 == 0 or len(records) == len(points):
            print("  %d/%d cut points, %d problems" % (len(records), len(points), len(results.problems)),
                  flush=True)

    summary = {
        "calls_in_reference_run": len(calls),
        "journal_changes": len(changes),
        "cut_points": len(records),
        "cut_points_by_kind": {k: sum(1 for r in records if r["kind"] == k)
                               for k in sorted({r["kind"] for r in records})},
        "cut_points_by_way": {w: sum(1 for r in records if r["way"] == w)
                              for w in ("lost", "mixed", "reordered", "kept")},
        "unusable_after_cut": sum(1 for r in records if not r["usable"]),
        "torn_archive_after_cut": sum(1 for r in records if not r["whole_version"]),
        "divergences": sum(1 for r in records if not r.get("converged")),
        "max_reruns": max([r.get("reruns") or 0 for r in records] or [0]),
        "problems": len(results.problems),
        "seconds": round(time.monotonic() - started, 1),
    }
    with open(os.path.join(args.work, "powercut.json"), "w") as f:
        json.dump({"summary": summary, "cuts": records, "problems": results.problems}, f, indent=1,
                  ensure_ascii=False)
    lines = ["# Power cuts", "", "| figure | value |", "|---|---|"]
    lines += ["| %s | %s |" % (k.replace("_", " "), v) for k, v in summary.items()]
    if results.problems:
        lines += ["", "## Problems", ""] + ["- " + p for p in results.problems]
    with open(os.path.join(args.work, "powercut.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.rmtree(args.game_dir, ignore_errors=True)
    width = max(len(k) for k in summary)
    for k, v in summary.items():
        print("%-*s  %s" % (width, k.replace("_", " "), v))
    return 1 if results.problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except ct.HarnessError as e:
        print("powercut: %s" % e, file=sys.stderr)
        sys.exit(2)
