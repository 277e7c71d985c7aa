"""`kelvra-pack release --delta` end to end: ten builds whose large loose file
changes by a few KB in two steps -> a release with deltas and one without ->
both updaters on copies of the same installation -> the same folder, byte for
byte, and build 10 by `verify --against`. Then what must fail: a modded
world.pak fails its step with the extraction status, naming the file, and
changes nothing; a build holding a file named *.kvdelta is refused; `build`
refuses a package whose .kvdelta entry is no delta.

  test_release_delta.py native STUB   the POSIX updater
  test_release_delta.py wine STUB     the Windows updater under Wine (Chinese
                                      locale, code page 936)

Exit status 77 tells CTest the test was skipped (no stub, no Wine).
"""
import json
import os
import random
import shutil
import subprocess
import sys

import publisher_lib as lib
import test_path
from kelvra_testing.game_folder import file_differences, tree_files
from kelvra_testing.version_ini import current_version
from publisher_lib import run, run_ok

SKIP = 77
WORLD = "maps/world.pak"


def make_builds(base):
    rnd = random.Random(31)
    words = [b"sword ", b"npc ", b"quest ", b"\xe5\x9c\xb0\xe5\x9b\xbe ", b"42 ", b"\r\n"]
    world = bytearray(b"".join(rnd.choice(words) for _ in range(260_000))) + rnd.randbytes(300_000)
    files = {"game.exe": b"MZ 1 " + rnd.randbytes(30_000), WORLD: bytes(world),
             "说明.txt": "版本 1\r\n".encode("utf-8"), "data/Tables/a.dat": b"a" * 5000}
    builds = {}
    for k in range(1, 11):
        if k > 1:
            files["game.exe"] = b"MZ %d " % k + rnd.randbytes(30_000)
            files["data/Tables/a.dat"] = b"a%d" % k * 3000
        if k in (3, 7):
            world = bytearray(files[WORLD])
            for at in (len(world) // 7, len(world) // 2):
                world[at:at + 3000] = rnd.randbytes(3000)
            files[WORLD] = bytes(world)
        builds[k] = dict(files)
        for path, data in files.items():
            lib.write(os.path.join(base, f"b{k}", path), data, mtime=1_650_000_000 + k * 3600)
    return builds


def release(builds_folder, stub, out, game, *extra):
    args = ["release", "--stub", stub, "-o", out, "--game", game, *extra] + [
        os.path.join(builds_folder, f"b{k}") for k in range(1, 11)]
    rc, stdout, stderr = run(*args)
    print(stdout + stderr, flush=True)
    if rc != 0:
        raise AssertionError(f"release {' '.join(extra)} exited {rc}")
    return json.loads(lib.read(os.path.join(out, "release.json")))


def run_updater(mode, work, updater, game, stub):
    if mode == "wine":
        test_path.run_wine(work, updater, game, stub)
    else:
        test_path.run_native(updater, game)


def check_same(game_a, game_b, build10):
    difference = file_differences(tree_files(game_b), tree_files(game_a))
    if difference:
        raise AssertionError("the two updaters made different folders: " + difference)
    doc = json.loads(run("verify", "--json", game_b, "--against", build10)[1])
    bad = doc["problems"] + doc["missing"] + doc["extra"] + doc["different"]
    if bad:
        raise AssertionError(f"verify --against: {bad}")


def check_modded(builds_folder, stub_updater, pristine, work):
    """A modded world.pak: the native updater stops at the step of the first
    delta (2 -> 3) with the extraction status, names the file, changes nothing."""
    game = os.path.join(work, "game-modded")
    shutil.copytree(pristine, game)
    path = os.path.join(game, WORLD)
    modded = bytearray(lib.read(path))
    modded[12345] ^= 0xFF
    lib.write(path, bytes(modded))
    before = tree_files(game)
    p = subprocess.run([stub_updater, "--dir", game], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=300, env=test_path.native_env(game))
    text = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
    print(text, flush=True)
    if p.returncode == 0:
        raise AssertionError("the updater accepted a modded world.pak")
    if "c7" not in text or "world.pak" not in text or "is not the file the delta applies to" \
            not in text:
        raise AssertionError("no extraction failure naming world.pak:\n" + text)
    if current_version(game) != "2":
        raise AssertionError(f"CurrentVersion {current_version(game)}, not 2")
    after = tree_files(game)
    # Steps 1 -> 2 went through; of step 2 -> 3 nothing was written.
    if after[WORLD] != bytes(modded):
        raise AssertionError("the modded world.pak was changed")
    b2 = {p: d for p, d in tree_files(os.path.join(builds_folder, "b2")).items()
          if not p.startswith("data/")}
    for name, data in b2.items():
        if after[name] != (bytes(modded) if name == WORLD else data):
            raise AssertionError(f"{name} is not build 2's after the failed step")
    del before


def check_refusals(builds_folder, stub, work, delta_release):
    fake = os.path.join(builds_folder, "b5", "notes.kvdelta")
    lib.write(fake, b"not a delta")
    rc, out, err = run("release", "--stub", stub, "-o", os.path.join(work, "refused"),
                       *[os.path.join(builds_folder, f"b{k}") for k in range(1, 11)])
    os.unlink(fake)
    if rc != 1 or "notes.kvdelta" not in err or ".kvdelta are kept for the deltas" not in err:
        raise AssertionError(f"a build's *.kvdelta file was not refused ({rc}):\n{out}{err}")
    # A package put together by hand with a file named like a delta.
    lib.write(os.path.join(work, "hand", "x.kvdelta"), b"plain bytes")
    hand = os.path.join(work, "hand.zip")
    run_ok("zip", "-o", hand, "-C", os.path.join(work, "hand"), os.path.join(work, "hand", "x.kvdelta"))
    packages = [os.path.join(delta_release, "packages", f"pkg{i}.zip") for i in range(9)]
    rc, out, err = run("build", "--stub", stub, "-o", os.path.join(work, "hand-updater"),
                       hand, *packages[1:])
    if rc == 0 or "x.kvdelta" not in out + err or "is no delta" not in out + err:
        raise AssertionError(f"build took a .kvdelta entry that is no delta ({rc}):\n{out}{err}")
    # A real delta beside a whole entry of the file it changes.
    hand2 = os.path.join(work, "hand2")
    lib.write(os.path.join(hand2, "y.bin"), b"new version" * 100)
    lib.write(os.path.join(work, "y-old.bin"), b"old version" * 100)
    run_ok("delta", os.path.join(work, "y-old.bin"), os.path.join(hand2, "y.bin"), "-o",
           os.path.join(hand2, "Y.BIN.kvdelta"))
    both = os.path.join(work, "both.zip")
    run_ok("zip", "-o", both, "-C", hand2, os.path.join(hand2, "y.bin"),
           os.path.join(hand2, "Y.BIN.kvdelta"))
    rc, out, err = run("build", "--stub", stub, "-o", os.path.join(work, "both-updater"),
                       both, *packages[1:])
    if rc == 0 or "both change the same file" not in out + err:
        raise AssertionError(f"build took a delta beside its file's whole entry ({rc}):\n{out}{err}")


def main():
    mode, stub = sys.argv[1], sys.argv[2]
    why = test_path.missing(mode, stub, ("wine", "wineboot"))
    if why:
        print("skipped: " + why)
        return SKIP
    with lib.TempDir() as work:
        builds_folder = os.path.join(work, "builds")
        make_builds(builds_folder)
        whole_out, whole_game = os.path.join(work, "whole"), os.path.join(work, "game-whole")
        delta_out, delta_game = os.path.join(work, "delta"), os.path.join(work, "game-delta")
        whole = release(builds_folder, stub, whole_out, whole_game)
        delta = release(builds_folder, stub, delta_out, delta_game, "--delta")
        if any(p["loose_delta"] for p in whole["packages"]):
            raise AssertionError("a release without --delta carries deltas")
        with_delta = {p["package"]: p["loose_delta"] for p in delta["packages"] if p["loose_delta"]}
        if with_delta.get(1) != [WORLD] or with_delta.get(5) != [WORLD]:
            raise AssertionError(f"world.pak is not shipped as a delta in steps 2 and 6: {with_delta}")
        packaged = {name: sum(p["package_bytes"] for p in doc["packages"])
                    for name, doc in (("whole", whole), ("delta", delta))}
        if packaged["delta"] * 2 > packaged["whole"]:
            raise AssertionError(f"the packages with --delta: {packaged}")
        inspected = run_ok("inspect", os.path.join(delta_out, delta["updater"]))
        if "problem" in inspected or "delta of maps\\world.pak: applies to" not in inspected:
            raise AssertionError(inspected)
        pristine = os.path.join(work, "game-v1")
        shutil.copytree(delta_game, pristine)
        for out, doc, game in ((whole_out, whole, whole_game), (delta_out, delta, delta_game)):
            run_updater(mode, work, os.path.join(out, doc["updater"]), game, stub)
            if current_version(game) != "10":
                raise AssertionError(f"{game}: CurrentVersion {current_version(game)}")
        check_same(whole_game, delta_game, os.path.join(builds_folder, "b10"))
        print(f"the same folder from both updaters; packages of {packaged['delta']} bytes with "
              f"deltas, {packaged['whole']} without", flush=True)
        if mode == "native":
            check_modded(builds_folder, os.path.join(delta_out, delta["updater"]), pristine, work)
            check_refusals(builds_folder, stub, work, delta_out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
