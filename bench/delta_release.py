#!/usr/bin/env python3
"""A release of ten realistic builds with and without --delta: sizes, times,
and the game folder each updater makes, compared byte for byte.

The builds are made of this machine's own files (/usr/lib, /usr/share): about
two hundred loose files and a data/ tree, a 100 MB world.pak made of real
files (bench/real_data_file.sh) that changes by a few KB in builds 4 and 8
(bench/edited_version.py: five 1 KB rewrites; in build 8 also 3 KB inserted,
which moves every later byte), a program that is another file in every build,
a 2 MB library replaced whole in build 6 (a delta is tried and not taken),
and loose and data files added, changed and removed as a game's builds do.

  bench/delta_release.py PACK STUB WORK [--wine STUB_EXE]
  bench/delta_release.py PACK STUB WORK --cores [--reps N] [--threads N]

PACK is kelvra-pack, STUB the POSIX updater stub, WORK a folder (kept, so a
second run reuses the builds). With --wine, the Windows updater made with
--delta also runs under Wine, in the Chinese (936) and the Western (1252)
code page, each on its own copy of the game, and its folder is compared with
the native ones. Prints a Markdown table and writes WORK/delta_release.json.

With --cores only `release` is measured, with and without --delta, each the
best (shortest) of N runs (default 3): wall time, user + system CPU time, the
cores it kept busy ((user + sys) / wall), its peak memory, the packages'
bytes, and the load average before the run (others' work on the machine
makes the figures worse; compare runs taken at a low load). Writes
WORK/release_cores.json.
"""
import filecmp
import json
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_publisher"))

MB = 1024 * 1024


def pool_of_files():
    """Readable real files of 4 KB to 2 MB, in a fixed order."""
    found = []
    for top in ("/usr/lib", "/usr/share"):
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            for n in sorted(names):
                p = os.path.join(folder, n)
                try:
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    size = os.path.getsize(p)
                    if 4096 <= size <= 2 * MB and os.access(p, os.R_OK):
                        found.append((p, size))
                except OSError:
                    continue
    return found


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data)
    os.utime(path, (mtime, mtime))


def make_builds(work):
    builds = os.path.join(work, "builds")
    done = os.path.join(builds, "complete")
    if os.path.exists(done):
        return builds
    shutil.rmtree(builds, ignore_errors=True)
    rnd = random.Random(25)
    pool = pool_of_files()
    small = [p for p, s in pool if s < 256 * 1024]
    large = [p for p, s in pool if s >= MB]
    rnd.shuffle(small)
    rnd.shuffle(large)
    taken = iter(small)
    world = os.path.join(work, "world1.pak")
    subprocess.run([os.path.join(HERE, "real_data_file.sh"), "100", world], check=True)
    world4 = os.path.join(work, "world4.pak")
    world8 = os.path.join(work, "world8.pak")
    subprocess.run([sys.executable, os.path.join(HERE, "edited_version.py"), world, world4,
                    "edit"], check=True)
    subprocess.run([sys.executable, os.path.join(HERE, "edited_version.py"), world4, world8,
                    "insert"], check=True)
    files = {"game.exe": read(large[0]), "bin/engine.dll": read(large[1]),
             "maps/world.pak": read(world)}
    for i in range(120):
        files[f"bin/mods/m{i:03d}/{os.path.basename(next(taken))}"] = None
    for i in range(80):
        files[f"docs/d{i % 7}/{i:03d}.txt"] = None
    for i in range(300):
        files[f"data/t{i % 11}/e{i:03d}.dat"] = None
    for k in files:
        if files[k] is None:
            files[k] = read(next(taken))
    for k in range(1, 11):
        if k > 1:
            files["game.exe"] = read(large[k + 1])
            for name in rnd.sample(sorted(n for n in files if n.startswith("bin/mods/")), 5):
                files[name] = read(next(taken))
            for name in rnd.sample(sorted(n for n in files if n.startswith("data/")), 12):
                files[name] = read(next(taken))
            files[f"data/new{k}/n.dat"] = read(next(taken))
            files[f"docs/new{k}.txt"] = read(next(taken))
        if k == 4:
            files["maps/world.pak"] = read(world4)
        if k == 6:
            files["bin/engine.dll"] = read(large[20])
            for name in sorted(n for n in files if n.startswith("data/t3/")):
                del files[name]
        if k == 8:
            files["maps/world.pak"] = read(world8)
        root = os.path.join(builds, f"b{k}")
        for name, data in files.items():
            write(os.path.join(root, name), data, 1_700_000_000 + k * 86400)
    write(done, b"", 0)
    return builds


def timed(args, **kw):
    start = time.monotonic()
    p = subprocess.run(args, capture_output=True, **kw)
    took = time.monotonic() - start
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(args)} exited {p.returncode}:\n"
                         f"{p.stdout.decode(errors='replace')}{p.stderr.decode(errors='replace')}")
    return took, p.stdout.decode(errors="replace")


def same_tree(a, b):
    """Differences between two folders, file by file (names and bytes)."""
    out = []
    cmp = filecmp.dircmp(a, b)

    def walk(c, rel):
        out.extend(os.path.join(rel, n) + " (only one side)" for n in c.left_only + c.right_only)
        for n in c.common_files:
            if not filecmp.cmp(os.path.join(c.left, n), os.path.join(c.right, n), shallow=False):
                out.append(os.path.join(rel, n))
        for n, sub in c.subdirs.items():
            walk(sub, os.path.join(rel, n))
    walk(cmp, "")
    return out


def verify(pack, game, build10):
    _, out = timed([pack, "verify", "--json", game, "--against", build10])
    doc = json.loads(out)
    return doc["problems"] + doc["missing"] + doc["different"] + doc["extra"]


def run_wine_updater(updater, game, locale):
    import test_path
    from kelvra_testing import wine_prefix
    env = wine_prefix.wine_env(locale=locale)
    wine_prefix.prepare(env)
    windows_game = "Z:" + os.path.abspath(game).replace("/", "\\")
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\Tovrek\Kelvra", "/v", "path", "/t",
                    "REG_SZ", "/d", windows_game, "/f"], env=env, check=True, capture_output=True)
    start = time.monotonic()
    proc = subprocess.Popen(["wine", updater], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    took = None
    try:
        deadline = time.time() + 900
        while proc.poll() is None and time.time() < deadline:
            if test_path.current_version(game) == "10":
                if took is None:
                    took = time.monotonic() - start
                test_path.press_return(env)
            time.sleep(0.5)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        wine_prefix.settle(env, 120)
    return took


def measured(args):
    """(wall seconds, user + system seconds, peak MB) of one run of args."""
    start = time.monotonic()
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        raise SystemExit(f"{' '.join(args)} failed ({status}):\n{err.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def cores_busy(pack, stub, work, roots):
    """`release` alone, with and without --delta: wall, CPU, cores busy."""
    reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else 3
    threads = (["--threads", sys.argv[sys.argv.index("--threads") + 1]]
               if "--threads" in sys.argv else [])
    report = {}
    print("| release | wall s | user+sys s | cores busy | peak MB | package bytes | "
          "updater bytes | load (1 min) |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for mode, extra in (("whole", []), ("delta", ["--delta"])):
        out = os.path.join(work, f"cores-{mode}")
        game = os.path.join(work, f"cores-game-{mode}")
        runs = []
        for _ in range(reps):
            shutil.rmtree(out, ignore_errors=True)
            shutil.rmtree(game, ignore_errors=True)
            load = os.getloadavg()[0]
            wall, cpu, peak = measured([pack, "release", "--quiet", "--stub", stub, "-o", out,
                                  "--game", game] + threads + extra + roots)
            runs.append({"wall_s": round(wall, 2), "cpu_s": round(cpu, 2),
                         "cores_busy": round(cpu / wall, 2), "peak_mb": round(peak),
                         "load": round(load, 2)})
        doc = json.load(open(os.path.join(out, "release.json"), encoding="utf-8"))
        best = min(runs, key=lambda r: r["wall_s"])
        best["package_bytes"] = sum(p["package_bytes"] for p in doc["packages"])
        best["updater_bytes"] = doc["download_bytes"]
        report[mode] = {"best": best, "runs": runs}
        print(f"| {mode} | {best['wall_s']} | {best['cpu_s']} | {best['cores_busy']} | "
              f"{best['peak_mb']} | {best['package_bytes']} | {best['updater_bytes']} | "
              f"{best['load']} |")
    with open(os.path.join(work, "release_cores.json"), "w") as fh:
        json.dump(report, fh, indent=1)
    return 0


def main():
    pack, stub, work = sys.argv[1:4]
    wine_stub = sys.argv[sys.argv.index("--wine") + 1] if "--wine" in sys.argv else None
    os.makedirs(work, exist_ok=True)
    builds = make_builds(work)
    roots = [os.path.join(builds, f"b{k}") for k in range(1, 11)]
    if "--cores" in sys.argv:
        return cores_busy(pack, stub, work, roots)
    results = {}
    for mode, extra in (("whole", []), ("delta", ["--delta"])):
        out = os.path.join(work, f"release-{mode}")
        game = os.path.join(work, f"game-{mode}")
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(game, ignore_errors=True)
        took, _ = timed([pack, "release", "--quiet", "--json", "--stub", stub, "-o", out,
                         "--game", game] + extra + roots)
        doc = json.load(open(os.path.join(out, "release.json"), encoding="utf-8"))
        pristine = game + "-v1"
        shutil.rmtree(pristine, ignore_errors=True)
        shutil.copytree(game, pristine)
        updater = os.path.join(out, doc["updater"])
        peak = os.path.join(work, f"peak-{mode}")
        run_took, _ = timed(["/usr/bin/time", "-f", "%M", "-o", peak, updater, "--dir", game],
                            stdin=subprocess.DEVNULL)
        results[mode] = {
            "release_s": round(took, 1), "update_s": round(run_took, 1),
            "updater_bytes": doc["download_bytes"],
            "update_peak_mb": round(int(open(peak).read().split()[-1]) / 1024, 1),
            "package_bytes": [p["package_bytes"] for p in doc["packages"]],
            "deltas": [(p["package"], p.get("loose_delta", [])) for p in doc["packages"]
                       if p.get("loose_delta")],
            "verify_against": verify(pack, game, roots[-1]),
        }
    whole, delta = results["whole"], results["delta"]
    differences = same_tree(os.path.join(work, "game-whole"), os.path.join(work, "game-delta"))
    saved = 1 - delta["updater_bytes"] / whole["updater_bytes"]
    report = {"whole": whole, "delta": delta, "smaller_by": round(saved, 4),
              "folders_differ": differences}
    if wine_stub:
        for locale, name in (("zh_CN.UTF-8", "wine936"), ("en_US.UTF-8", "wine1252")):
            out = os.path.join(work, "release-delta-win")
            if not os.path.exists(os.path.join(out, "release.json")):
                timed([pack, "release", "--quiet", "--stub", wine_stub, "-o", out, "--delta"] +
                      roots)
            doc = json.load(open(os.path.join(out, "release.json"), encoding="utf-8"))
            game = os.path.join(work, f"game-{name}")
            shutil.rmtree(game, ignore_errors=True)
            shutil.copytree(os.path.join(work, "game-delta-v1"), game)
            took = run_wine_updater(os.path.join(out, doc["updater"]), game, locale)
            report[name] = {
                "update_s": None if took is None else round(took, 1),
                "updater_bytes": doc["download_bytes"],
                "verify_against": verify(pack, game, roots[-1]),
                "differs_from_native": same_tree(os.path.join(work, "game-delta"), game),
            }
    with open(os.path.join(work, "delta_release.json"), "w") as fh:
        json.dump(report, fh, indent=1)
    print("| release | updater bytes | release s | update s | update peak MB | verify --against |")
    print("|---|---:|---:|---:|---:|---|")
    for mode in ("whole", "delta"):
        r = results[mode]
        print(f"| {mode} | {r['updater_bytes']} | {r['release_s']} | {r['update_s']} | "
              f"{r['update_peak_mb']} | "
              f"{'same' if not r['verify_against'] else r['verify_against']} |")
    print(f"\n--delta makes the updater {saved:.1%} smaller; deltas: {delta['deltas']}")
    print("game folders of both updaters: " + ("identical" if not differences else
                                                 f"differ in {differences}"))
    for name in ("wine936", "wine1252"):
        if name in report:
            print(f"{name}: {report[name]}")
    ok = (not differences and not whole["verify_against"] and not delta["verify_against"] and
          all(not report[n]["verify_against"] and not report[n]["differs_from_native"]
              for n in ("wine936", "wine1252") if n in report))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
