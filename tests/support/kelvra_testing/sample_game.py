"""A sample Kelvra installation and the nine packages that bring it to version 10.

  python3 -m kelvra_testing.sample_game make  --pack KELVRA_PACK --out DIR [--files N] [--seed S]
  python3 -m kelvra_testing.sample_game check --pack KELVRA_PACK --out DIR [--game GAME_DIR]

`make` writes, under DIR:
  builds/vK/data/      the game's data folder as it is at version K (1..10)
  builds/vK/loose/     the files outside the data archive at version K
  game/                the installation at version 1: game.exe, world.pak,
                       Version.ini, data.kvh/data.kvf (packed from builds/v1/data)
  packages/pkg0.zip .. pkg8.zip   package i brings version i+1 to i+2
  manifest.json        what each package carries
The packages are made by the publisher's tool: `kelvra-pack diff` gives each
step's update.kvh/update.kvf (and the last step's delete.lst), `kelvra-pack
zip` the package. The steps replace entries with bodies of equal, smaller and
larger size, add entries and folders (some with Chinese names, stored in code
page 936), change game.exe, add notice.txt and updater.uif, change a few KB
of world.pak twice (shipped as world.pak.kvdelta, made by `kelvra-pack
delta`), and remove entries through delete.lst in the last package.

`check` compares an updated installation (default DIR/game) with version 10:
every file of the folder and every entry of its data archive (extracted with
`kelvra-pack extract`), and runs `kelvra-pack verify` on the archive. It
prints what differs and exits 1 on a difference.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

from kelvra_testing.game_folder import FOLDER_LOCK, digest, relative_files, tree_digests
from kelvra_testing.version_ini import write_version_ini

FINAL_VERSION = 10

# Folders of the data archive. The Chinese names are stored in GBK; 淺 is
# 0xDC 0x5C there, a second byte equal to '\\', which the archive's path
# splitting must take as part of the character.
TOP_FOLDERS = ["角色", "maps", "sound", "ui", "effects", "数据表"]
SUB_FOLDERS = ["common", "战士", "法师", "north", "淺水", "lobby", "icons", "town"]

# What each step (version K -> K+1, package K-1) changes besides the data.
LOOSE_CHANGES = {
    1: ["game.exe"],
    2: ["game.exe"],
    3: ["game.exe"],
    6: ["game.exe"],
    8: ["game.exe", "notice.txt", "updater.uif"],
    9: ["game.exe", "updater.uif"],
}
# Steps that change a few KB of world.pak, a large loose file, and ship the
# change as its binary delta.
DELTA_STEPS = {3, 7}
WORLD = "world.pak"
# Steps whose package carries no data-archive delta (package 0 holds only game.exe).
NO_DATA_STEPS = {1}
# Entries are removed only in the last step: delete.lst is applied once, after
# the last step, so a list in an earlier package would be overwritten.
DELETE_STEP = 9
# Package entry order, as the packages of the shipped updater have them.
ORDER = ["game.exe", "notice.txt", "updater.uif", WORLD + ".kvdelta", "update.kvf", "update.kvh",
         "delete.lst"]
LAST_ORDER = ["game.exe", "update.kvf", "update.kvh", "updater.uif", "delete.lst"]


def body(rng, size, kind):
    if kind == "text":
        words = [b"kelvra", b"sword", b"\xe5\x9c\xb0\xe5\x9b\xbe", b"npc", b"quest", b"42", b"\r\n"]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + b" "
        return bytes(out[:size])
    return rng.randbytes(size)


def random_size(rng):
    # Mostly small files, a few large ones, some empty.
    r = rng.random()
    if r < 0.03:
        return 0
    if r < 0.9:
        return rng.randint(16, 4096)
    return rng.randint(4096, 65536)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def link_tree(src, dst):
    """dst as a copy of src made of hard links (unchanged files cost nothing)."""
    for root, dirs, files in os.walk(src):
        rel = os.path.relpath(root, src)
        os.makedirs(os.path.join(dst, rel), exist_ok=True)
        for name in files:
            os.link(os.path.join(root, name), os.path.join(dst, rel, name))


def replace_file(path, data):
    # A new file, never a write through a hard link shared with older builds.
    if os.path.exists(path):
        os.unlink(path)
    write(path, data)


def make_builds(out, files, rng):
    builds = os.path.join(out, "builds")
    v1 = os.path.join(builds, "v1")
    for i in range(files):
        top = rng.choice(TOP_FOLDERS)
        sub = rng.choice(SUB_FOLDERS)
        ext = rng.choice([".dat", ".txt", ".png", ".wav", ".tbl"])
        rel = os.path.join(top, sub, "f%05d%s" % (i, ext))
        write(os.path.join(v1, "data", rel), body(rng, random_size(rng), "text" if ext in (".txt", ".tbl") else "bin"))
    # A few files directly in the archive root.
    for name in ["config.ini", "版本说明.txt"]:
        write(os.path.join(v1, "data", name), body(rng, 300, "text"))
    write(os.path.join(v1, "loose", "game.exe"), b"MZ" + b"kelvra game version 1\0" + rng.randbytes(200_000))
    write(os.path.join(v1, "loose", WORLD), body(rng, 600_000, "text") + rng.randbytes(100_000))

    new_id = files
    for k in range(1, FINAL_VERSION):
        prev = os.path.join(builds, "v%d" % k)
        cur = os.path.join(builds, "v%d" % (k + 1))
        link_tree(prev, cur)
        data = os.path.join(cur, "data")
        if k not in NO_DATA_STEPS:
            existing = relative_files(data)
            # Replaced bodies: a third the same size, a third smaller, a third larger.
            for rel in rng.sample(existing, max(3, len(existing) // 20)):
                path = os.path.join(data, rel)
                size = os.path.getsize(path)
                size = rng.choice([size, size // 2, size * 2 + 100])
                replace_file(path, body(rng, size, "bin"))
            # New entries, some in folders that did not exist before.
            new_folder = os.path.join("地图" if k % 2 else "maps", "新区%d" % k)
            for _ in range(max(3, len(existing) // 50)):
                folder = new_folder if rng.random() < 0.5 else os.path.dirname(rng.choice(existing))
                rel = os.path.join(folder, "n%05d.dat" % new_id)
                new_id += 1
                write(os.path.join(data, rel), body(rng, random_size(rng), "bin"))
            if k == DELETE_STEP:
                for rel in rng.sample(relative_files(data), max(2, len(existing) // 100)):
                    os.unlink(os.path.join(data, rel))
        loose = os.path.join(cur, "loose")
        if k in DELTA_STEPS:
            with open(os.path.join(loose, WORLD), "rb") as f:
                world = bytearray(f.read())
            for at in (len(world) // 5, len(world) * 3 // 5):
                world[at:at + 2048] = rng.randbytes(2048)
            replace_file(os.path.join(loose, WORLD), bytes(world))
        for name in LOOSE_CHANGES.get(k, []):
            if name == "game.exe":
                data_bytes = b"MZ" + ("kelvra game version %d\0" % (k + 1)).encode() + rng.randbytes(150_000 + 20_000 * k)
            elif name == "notice.txt":
                data_bytes = ("更新公告 version %d\r\n" % (k + 1)).encode("utf-8") * 40
            else:
                data_bytes = b"UIF" + rng.randbytes(30_000 + k)
            replace_file(os.path.join(loose, name), data_bytes)
    return builds


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        sys.exit("sample_game: %s failed (%d):\n%s" % (" ".join(cmd), r.returncode, r.stdout))
    return r.stdout


def make_game(pack, builds, game):
    if os.path.exists(game):
        shutil.rmtree(game)
    os.makedirs(game)
    run([pack, "pack", os.path.join(builds, "v1", "data"), "-o", game, "--version", "1", "--as-game"])
    for name in ("game.exe", WORLD):
        shutil.copy2(os.path.join(builds, "v1", "loose", name), os.path.join(game, name))
    write_version_ini(game, 1)


def make_packages(pack, builds, out):
    packages = os.path.join(out, "packages")
    stage_root = os.path.join(out, "stage")
    os.makedirs(packages, exist_ok=True)
    manifest = []
    for k in range(1, FINAL_VERSION):
        stage = os.path.join(stage_root, "pkg%d" % (k - 1))
        if os.path.exists(stage):
            shutil.rmtree(stage)
        os.makedirs(stage)
        if k not in NO_DATA_STEPS:
            run([pack, "diff", os.path.join(builds, "v%d" % k, "data"), os.path.join(builds, "v%d" % (k + 1), "data"),
                 "-o", stage, "--version", str(k + 1)])
        if k in DELTA_STEPS:
            run([pack, "delta", os.path.join(builds, "v%d" % k, "loose", WORLD),
                 os.path.join(builds, "v%d" % (k + 1), "loose", WORLD), "-o",
                 os.path.join(stage, WORLD + ".kvdelta")])
        for name in LOOSE_CHANGES.get(k, []):
            shutil.copy2(os.path.join(builds, "v%d" % (k + 1), "loose", name), os.path.join(stage, name))
        order = LAST_ORDER if k == FINAL_VERSION - 1 else ORDER
        present = set(os.listdir(stage))
        unknown = present - set(order)
        if unknown:
            sys.exit("sample_game: unexpected files in %s: %s" % (stage, sorted(unknown)))
        entries = [n for n in order if n in present]
        zip_path = os.path.join(packages, "pkg%d.zip" % (k - 1))
        run([pack, "zip", "-o", zip_path] + [os.path.join(stage, n) for n in entries])
        manifest.append({"package": k - 1, "from": k, "to": k + 1, "entries": entries,
                         "length": os.path.getsize(zip_path)})
    return manifest


def check(pack, out, game, version=FINAL_VERSION):
    """Problems of game against build `version` (an empty list when it matches)."""
    build = os.path.join(out, "builds", "v%d" % version)
    problems = []
    # The folder: the loose files, Version.ini, the archive pair and the
    # updater's folder lock (which every run leaves, empty), nothing else.
    want = {name: digest(os.path.join(build, "loose", name)) for name in os.listdir(os.path.join(build, "loose"))}
    have = {name for name in os.listdir(game)}
    for name, d in sorted(want.items()):
        if name not in have:
            problems.append("missing in the game folder: %s" % name)
        elif digest(os.path.join(game, name)) != d:
            problems.append("content differs: %s" % name)
    extra = have - set(want) - {"Version.ini", "data.kvh", "data.kvf", FOLDER_LOCK}
    for name in sorted(extra):
        problems.append("left in the game folder: %s" % name)
    with open(os.path.join(game, "Version.ini"), newline="") as f:
        ini = f.read()
    if "CurrentVersion=%d\r\n" % version not in ini or "CheckVersion=2\r\n" not in ini:
        problems.append("Version.ini reads %r" % ini)
    # The archive: consistent, and entry for entry the build's data folder.
    r = subprocess.run([pack, "verify", game], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        problems.append("kelvra-pack verify: " + r.stdout.strip())
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([pack, "extract", os.path.join(game, "data.kvh"), os.path.join(game, "data.kvf"), tmp],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            problems.append("kelvra-pack extract: " + r.stdout.strip())
        else:
            got = tree_digests(tmp)
            exp = tree_digests(os.path.join(build, "data"))
            for rel in sorted(set(exp) - set(got)):
                problems.append("archive lacks entry %s" % rel)
            for rel in sorted(set(got) - set(exp)):
                problems.append("archive holds extra entry %s" % rel)
            for rel in sorted(set(got) & set(exp)):
                if got[rel] != exp[rel]:
                    problems.append("archive entry differs: %s" % rel)
            check.last_summary = "%d entries" % len(got)
    return problems


def make(pack, out, files=3000, seed=1):
    """Writes the sample under out (see the top); returns the manifest."""
    if os.path.exists(os.path.join(out, "builds")):
        shutil.rmtree(os.path.join(out, "builds"))
    os.makedirs(out, exist_ok=True)
    builds = make_builds(out, files, random.Random(seed))
    make_game(pack, builds, os.path.join(out, "game"))
    manifest = make_packages(pack, builds, out)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, ensure_ascii=False)
    return manifest


def describe(out, manifest):
    lines = ["sample game at version 1: %s (%d archive entries)" %
             (os.path.join(out, "game"), len(relative_files(os.path.join(out, "builds", "v1", "data"))))]
    for m in manifest:
        lines.append("  pkg%d.zip  %d -> %-2d %8d bytes  %s" % (m["package"], m["from"], m["to"], m["length"],
                                                              ", ".join(m["entries"])))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["make", "check"])
    ap.add_argument("--pack", required=True, help="the kelvra-pack program")
    ap.add_argument("--out", required=True, help="the sample's folder")
    ap.add_argument("--files", type=int, default=3000, help="data-archive entries at version 1 (default 3000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--game", help="the installation to check (default OUT/game)")
    args = ap.parse_args()

    if args.command == "make":
        print(describe(args.out, make(args.pack, args.out, args.files, args.seed)))
        return 0

    game = args.game or os.path.join(args.out, "game")
    problems = check(args.pack, args.out, game)
    for p in problems:
        print("  " + p)
    if problems:
        print("check: %s differs from version %d in %d places" % (game, FINAL_VERSION, len(problems)))
        return 1
    print("check: %s is version %d: every file and every archive entry (%s) as built"
          % (game, FINAL_VERSION, getattr(check, "last_summary", "?")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
