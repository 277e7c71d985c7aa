#!/usr/bin/env python3
"""The benchmark's workload: a large installed game at version 1 and nine
packages with data-archive deltas, made by code.

  make_workload.py --pack KELVRA_PACK --out DIR [--entries N] [--data-mb M]
                   [--delta-mb D] [--seed S]

Writes under DIR:
  game/             Version.ini (CurrentVersion=1), game.exe, and the data
                    archive: data.kvh with N entries in 200 folders, data.kvf
                    of about M MB (bodies of 0 bytes to 2 MB, most near the mean)
  stage/pkgK/       what package K holds: update.kvh/update.kvf (each update
                    replaces existing entries with bodies of the same, a smaller
                    and a larger size, and adds entries, some in new folders),
                    game.exe in some packages, delete.lst in the last
  packages/pkgK.zip the packages, made with `kelvra-pack zip`
  workload.json     the figures of the workload

The bodies are slices of a pool that is half random bytes and half text, so
that deflate finds about as much to compress as in a real game's data.
The game's archive and the updates are written directly (kelvra_testing.data_archive):
`kelvra-pack pack` would need the 200,000 files on disk first.
"""
import argparse
import json
import os
import random
import subprocess
import time

from kelvra_testing import data_archive as kv

POOL_SIZE = 48 << 20
MAX_BODY = 2 << 20
FOLDERS = 200


def make_pool(rng):
    words = [b"kelvra ", b"sword ", b"quest ", b"npc_", b"0x3f ", b"\xe5\x9c\xb0\xe5\x9b\xbe ", b"map ", b"\r\n",
             b"texture ", b"level=", b"42 ", b"shader "]
    text = bytearray()
    while len(text) < 1 << 20:
        text += rng.choice(words)
    text = bytes(text[: 1 << 20])
    pool = bytearray()
    while len(pool) < POOL_SIZE + MAX_BODY:
        # 64 KB runs, alternating random and text, so bodies mix both.
        pool += rng.randbytes(1 << 16)
        start = rng.randrange(0, len(text) - (1 << 16))
        pool += text[start:start + (1 << 16)]
    return memoryview(bytes(pool))


def body_size(rng, mean):
    r = rng.random()
    if r < 0.02:
        return 0
    # Exponential around the mean, a long tail of large bodies, capped.
    return min(MAX_BODY, int(rng.expovariate(1.0 / mean)) + 1)


class Writer:
    """Appends bodies (each with its zero byte) to a data file."""

    def __init__(self, path, pool, rng):
        self.f = open(path, "wb", buffering=8 << 20)
        self.pool, self.rng, self.size = pool, rng, 0

    def body(self, length):
        offset = self.size
        start = self.rng.randrange(0, POOL_SIZE)
        self.f.write(self.pool[start:start + length])
        self.f.write(b"\0")
        self.size += length + 1
        return offset

    def close(self):
        self.f.close()


def folder_name(i):
    top = ["maps", "sound", "ui", "effects", "models", "tables", "角色", "数据表"][i % 8]
    return (top.encode("gbk") + b"\\" + b"sub%03d" % i)


def make_game(out, entries, data_bytes, pool, rng):
    game = os.path.join(out, "game")
    os.makedirs(game, exist_ok=True)
    idx = kv.Index(version=1, file_count=entries)
    writer = Writer(os.path.join(game, "data.kvf"), pool, rng)
    mean = data_bytes / entries
    paths = []
    for i in range(entries):
        folder = folder_name(i % FOLDERS)
        name = b"f%06d.dat" % i
        length = body_size(rng, mean)
        e = kv.Entry(name, writer.body(length), length, 1600000000 + i)
        path = folder + b"\\" + name
        kv.insert(idx.root, path, e)
        paths.append(path)
    writer.close()
    with open(os.path.join(game, "data.kvh"), "wb") as f:
        f.write(kv.encode_index(idx))
    with open(os.path.join(game, "game.exe"), "wb") as f:
        f.write(b"MZ" + rng.randbytes(4 << 20))
    with open(os.path.join(game, "Version.ini"), "w", newline="") as f:
        f.write("[Version]\r\nCheckVersion=2\r\nCurrentVersion=1\r\n")
    return paths, writer.size


def make_update(stage, version, paths, delta_bytes, mean, pool, rng, new_id):
    """An update of about delta_bytes: 60 % of its entries replace existing
    ones (same size, half, double), the rest are new."""
    os.makedirs(stage, exist_ok=True)
    idx = kv.Index(version=version)
    writer = Writer(os.path.join(stage, "update.kvf"), pool, rng)
    count = 0
    taken = set()  # one update file per path, as a build diff gives
    while writer.size < delta_bytes:
        if rng.random() < 0.6:
            path = rng.choice(paths)
            if path in taken:
                continue
            taken.add(path)
            length = body_size(rng, mean)
            length = rng.choice([length, length // 2, min(MAX_BODY, length * 2 + 100)])
        else:
            folder = folder_name(rng.randrange(FOLDERS)) if rng.random() < 0.7 else b"new%d\\batch" % version
            path = folder + b"\\n%07d.dat" % new_id
            new_id += 1
            paths.append(path)
            taken.add(path)
            length = body_size(rng, mean)
        e = kv.Entry(path.split(b"\\")[-1], writer.body(length), length, 1700000000 + count)
        kv.insert(idx.root, path, e)
        count += 1
    writer.close()
    idx.file_count = count
    with open(os.path.join(stage, "update.kvh"), "wb") as f:
        f.write(kv.encode_index(idx, update=True))
    return count, writer.size, new_id


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pack", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--data-mb", type=float, default=2048)
    ap.add_argument("--delta-mb", type=float, default=600)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    started = time.monotonic()
    os.makedirs(args.out, exist_ok=True)
    pool = make_pool(rng)

    data_bytes = int(args.data_mb * (1 << 20))
    paths, data_size = make_game(args.out, args.entries, data_bytes, pool, rng)
    mean = data_bytes / args.entries
    info = {"entries": args.entries, "data_kvf_bytes": data_size,
            "data_kvh_bytes": os.path.getsize(os.path.join(args.out, "game", "data.kvh")), "packages": []}
    print("game: %d entries, data.kvf %.0f MB (%.0f s)" % (args.entries, data_size / 1e6, time.monotonic() - started),
          flush=True)

    new_id = 0
    per_step = args.delta_mb * (1 << 20) / 9
    os.makedirs(os.path.join(args.out, "packages"), exist_ok=True)
    for k in range(9):
        stage = os.path.join(args.out, "stage", "pkg%d" % k)
        count, size, new_id = make_update(stage, k + 2, paths, per_step, mean, pool, rng, new_id)
        files = ["update.kvh", "update.kvf"]
        if k % 3 == 0:
            with open(os.path.join(stage, "game.exe"), "wb") as f:
                f.write(b"MZ" + rng.randbytes(4 << 20))
            files.insert(0, "game.exe")
        if k == 8:
            gone = rng.sample(paths, min(len(paths) // 200, 2000))
            with open(os.path.join(stage, "delete.lst"), "wb") as f:
                f.write(b"".join(p + b"\r\n" for p in gone))
            files.append("delete.lst")
        zip_path = os.path.join(args.out, "packages", "pkg%d.zip" % k)
        subprocess.run([args.pack, "zip", "-o", zip_path] + [os.path.join(stage, n) for n in files],
                       check=True, stdout=subprocess.DEVNULL)
        info["packages"].append({"package": k, "update_entries": count, "update_kvf_bytes": size,
                                 "zip_bytes": os.path.getsize(zip_path), "files": files})
        print("  pkg%d.zip: %d update entries, update.kvf %.1f MB, package %.1f MB" %
              (k, count, size / 1e6, os.path.getsize(zip_path) / 1e6), flush=True)
    info["delta_bytes"] = sum(p["update_kvf_bytes"] for p in info["packages"])
    info["seconds"] = round(time.monotonic() - started, 1)
    with open(os.path.join(args.out, "workload.json"), "w") as f:
        json.dump(info, f, indent=1)
    print("workload made in %.0f s" % info["seconds"])


if __name__ == "__main__":
    main()
