"""`kelvra-pack release` end to end: ten builds made here (nested folders,
Chinese names, a large file, loose files that change, a folder removed, a step
of loose files only, a step that changes nothing) -> one command -> the
updater run on the --game installation -> the installation is build 10.

  test_release.py native STUB   the POSIX updater (kelvra-updater --dir GAME)
  test_release.py wine STUB [PACK_EXE]
                                the Windows updater under Wine (on a virtual
                                display: tests/support/on_wine_lane or xvfb-run); with PACK_EXE, kelvra-pack is
                                that Windows program under Wine as well, in the
                                Chinese locale (ANSI code page 936)

The builds lie in a folder with a Chinese name, as a Chinese studio's may.

Exit status 77 tells CTest the test was skipped (no stub, no Wine).
"""
import json
import os
import random
import sys

import publisher_lib as lib
import test_path
from kelvra_testing import wine_prefix
from publisher_lib import run, run_ok

SKIP = 77
LARGE = 24 * 1024 * 1024


def make_builds(base, seed=12):
    """Ten builds under base/b1..b10; returns {k: {path: bytes}} of each."""
    rnd = random.Random(seed)

    def text(n, word):
        return (word * (n // len(word) + 1))[:n]

    build = {
        "game.exe": b"MZ game 1 " + rnd.randbytes(40_000),
        "bin/x.dll": b"MZ x " + rnd.randbytes(9_000),
        "bin/plugins/插件.dll": b"MZ plugin " + rnd.randbytes(5_000),
        "bin/old.dll": b"MZ old",
        "config/设置.ini": "[设置]\r\n音量=5\r\n".encode("utf-8"),
        "data/Tables/Goods.dat": text(30_000, b"goods;price;"),
        "data/Tables/Skills.dat": text(8_000, b"skill;"),
        "data/Maps/地图/一号.map": rnd.randbytes(50_000),
        "data/Maps/地图/Deep/er/san.map": rnd.randbytes(3_000),
        "data/Sound/Voices/a.wav": rnd.randbytes(20_000),
        "data/Old/Gone/relic.dat": b"relic",
        "data/Old/older.dat": b"older",
        "data/big.pak": rnd.randbytes(LARGE // 2) + text(LARGE // 2, b"large file body "),
        "data/empty.dat": b"",
    }
    builds = {1: dict(build)}
    for k in range(2, 11):
        b = dict(builds[k - 1])
        if k != 4 and k != 9:
            # game.exe changes in most builds, never in the data-only step 6 -> 7.
            if k != 7:
                b["game.exe"] = b"MZ game %d " % k + rnd.randbytes(40_000)
        if k == 2:
            b["data/Tables/Goods.dat"] = text(31_000, b"goods;price2;")
            b["data/新的/文件.dat"] = "新".encode("utf-8") * 100
        if k == 3:
            b["bin/x.dll"] = b"MZ x3 " + rnd.randbytes(9_500)
            b["data/Maps/地图/Deep/er/san.map"] = rnd.randbytes(3_100)
        if k == 4:
            # loose files only
            b["config/设置.ini"] = "[设置]\r\n音量=7\r\n".encode("utf-8")
            b["bin/plugins/插件.dll"] = b"MZ plugin4 " + rnd.randbytes(5_000)
        if k == 5:
            for p in [p for p in b if p.startswith("data/Old/")]:
                del b[p]  # a whole folder removed
            b["data/Sound/Voices/b.wav"] = rnd.randbytes(7_000)
        if k == 6:
            half = LARGE // 2
            big = bytearray(b["data/big.pak"])
            big[half:half + 1000] = rnd.randbytes(1000)
            b["data/big.pak"] = bytes(big)
        if k == 7:
            # data only
            b["data/Tables/Skills.dat"] = text(8_100, b"skill7;")
            del b["bin/old.dll"]  # left behind: the updater cannot remove loose files
        if k == 8:
            b["data/Tables/goods.dat"] = b["data/Tables/Goods.dat"]  # only its case changes
            del b["data/Tables/Goods.dat"]
            b["bin/new/新工具.exe"] = b"MZ tool " + rnd.randbytes(2_000)
        # build 9: the same as build 8 (a step that changes nothing)
        if k == 10:
            b["data/Maps/地图/一号.map"] = rnd.randbytes(52_000)
            b["data/Sound/Voices/a.wav"] = rnd.randbytes(20_000)
        builds[k] = b
    for k, files in builds.items():
        for path, data in files.items():
            lib.write(os.path.join(base, f"b{k}", path), data, mtime=1_600_000_000 + k * 3600)
    return builds


def expected_game(builds):
    """{path: bytes} of the installation after the update: build 10's loose
    files, the loose files the updater leaves behind, and build 10's data."""
    final = builds[10]
    loose = {p: d for p, d in final.items() if not p.startswith("data/")}
    loose["bin/old.dll"] = builds[6]["bin/old.dll"]
    data = {p[len("data/"):]: d for p, d in final.items() if p.startswith("data/")}
    return loose, data


def check_release(test_dir, builds, out):
    doc = json.loads(lib.read(os.path.join(out, "release.json")))
    steps = doc["packages"]
    assert [s["package"] for s in steps] == list(range(9)), steps
    assert steps[2]["data_new"] == [] and steps[2]["data_changed"] == [], steps[2]
    assert sorted(steps[2]["loose_changed"]) == ["bin/plugins/插件.dll", "config/设置.ini"], \
        steps[2]
    assert steps[5]["loose_changed"] == [] and steps[5]["data_changed"] == [
        "data/Tables/Skills.dat"], steps[5]
    assert steps[7]["files"] == 2, steps[7]  # the empty update pair of an unchanged step
    assert sorted(steps[8]["data_deleted"]) == ["data/Old/Gone/relic.dat",
                                                "data/Old/older.dat"], steps[8]
    assert doc["loose_left_behind"] == ["bin/old.dll"], doc["loose_left_behind"]
    assert doc["download_bytes"] == os.path.getsize(os.path.join(out, doc["updater"]))
    # Nothing of the work stays in the release folder.
    assert sorted(os.listdir(out)) == sorted([doc["updater"], "packages", "release.json"]), \
        os.listdir(out)
    return doc


def installed_files(game):
    """{path: bytes} of the installation. Both updaters write entry names as
    the system spells them (UTF-8 on POSIX), so a name that does not decode is
    a fault."""
    files = {}
    for folder, _, names in os.walk(game):
        for n in names:
            p = os.path.join(folder, n)
            files[os.path.relpath(p, game)] = lib.read(p)
    return files


def check_against(game, build10, mode):
    """kelvra-pack verify --against: the whole installation for the Windows
    updater; for the POSIX one, whose loose names may still be GBK bytes on
    disk, the archive part and the loose files with plain names."""
    rc, out, err = run("verify", "--json", game, "--against", build10)
    doc = json.loads(out)
    print("verify --against:", json.dumps(doc, ensure_ascii=False), flush=True)
    if doc["problems"]:
        raise AssertionError(f"verify found problems: {doc['problems']}")
    differences = doc["missing"] + doc["extra"] + doc["different"]
    if doc["extra"] == ["bin/old.dll"]:
        differences = doc["missing"] + doc["different"]
    if differences:
        raise AssertionError(f"verify --against: {differences}")


def check_game(game, builds):
    loose, data = expected_game(builds)
    if test_path.current_version(game) != "10":
        raise AssertionError(f"CurrentVersion is {test_path.current_version(game)}")
    got = installed_files(game)
    for name in ("data.kvh", "data.kvf", "Version.ini"):
        got.pop(name)
    got.pop("KelvraUpdate.lock", None)  # the updater's folder lock stays, empty
    difference = lib.file_differences(got, loose)
    if difference:
        raise AssertionError("the loose files differ from build 10's: " + difference)
    extracted = os.path.join(os.path.dirname(game), "extracted")
    run_ok("extract", os.path.join(game, "data.kvh"), os.path.join(game, "data.kvf"), extracted)
    difference = lib.file_differences(lib.tree_files(extracted), data)
    if difference:
        raise AssertionError("the archive differs from build 10's data/: " + difference)


def main():
    mode, stub = sys.argv[1], sys.argv[2]
    pack_exe = sys.argv[3] if len(sys.argv) > 3 else None
    why = test_path.missing(mode, stub, ("wine", "wineboot"))
    if not why and pack_exe and not os.path.exists(pack_exe):
        why = f"no kelvra-pack.exe at {pack_exe}"
    if why:
        print("skipped: " + why)
        return SKIP
    with lib.TempDir() as work:
        if pack_exe:
            env = wine_prefix.wine_env()
            wine_prefix.prepare(env)
            lib.use_wine_pack(pack_exe, env, "gbk")
        builds_folder = os.path.join(work, "版本")
        builds = make_builds(builds_folder)
        out, game = os.path.join(work, "release"), os.path.join(work, "game")
        # Build 9 repeats build 8 on purpose: a step that only records the version.
        args = ["release", "--allow-empty", "--stub", stub, "-o", out, "--game", game] + [
            os.path.join(builds_folder, f"b{k}") for k in range(1, 11)]
        rc, stdout, stderr = run(*args)
        print(stdout + stderr, flush=True)
        if rc != 0:
            raise AssertionError(f"release exited {rc}")
        # Messages name paths with the system's separator.
        left = "bin\\old.dll" if pack_exe else "bin/old.dll"
        if f"{left} (build 6) is not in build 10" not in stderr:
            raise AssertionError("no warning about the loose file left behind")
        doc = check_release(work, builds, out)
        updater = os.path.join(out, doc["updater"])
        inspected = run_ok("inspect", updater)
        if "problem" in inspected:
            raise AssertionError(inspected)
        if mode == "wine":
            test_path.run_wine(work, updater, game, stub)
        else:
            test_path.run_native(updater, game)
        check_game(game, builds)
        check_against(game, os.path.join(builds_folder, "b10"), mode)
        print("the installation is build 10: every loose file and archive entry", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
