#!/usr/bin/env python3
"""A workload for the scale section: a game whose data archive holds many
entries and an update that replaces some of them, made by code.

  make_scale.py --out DIR --entries N --folders F --replace R [--delete]
                [--seed S]

Writes under DIR a game/ with data.kvh (N entries spread evenly over F
folders, names as a game's voice and texture files have them) and data.kvf
(small bodies: what grows is the index, not the bytes), and beside it update/
with update.kvh/update.kvf replacing R entries chosen at random, each folder's
replacements in the order of its list. With --delete, delete.lst names the
same R entries instead. The merge or the deletion list then costs what its
look-ups cost.
"""
import argparse
import os
import random

from kelvra_testing import data_archive as kv

BODY = 32


def name_of(i):
    return b"v%07d.ogg" % i


def path_of(i, folders):
    folder = b"voice\\f%04d" % (i % folders) if folders > 1 else b"voice"
    return folder + b"\\" + name_of(i)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--entries", type=int, required=True)
    ap.add_argument("--folders", type=int, default=1)
    ap.add_argument("--replace", type=int, required=True)
    ap.add_argument("--delete", action="store_true")
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    game = os.path.join(args.out, "game")
    update = os.path.join(args.out, "update")
    os.makedirs(game, exist_ok=True)
    os.makedirs(update, exist_ok=True)

    body = bytes(rng.randrange(256) for _ in range(BODY)) + b"\0"
    idx = kv.Index(version=1, file_count=args.entries)
    folders = {}
    for f in range(min(args.folders, args.entries)):
        folders[f] = kv.Folder(b"f%04d" % f) if args.folders > 1 else kv.Folder(b"voice")
    if args.folders > 1:
        idx.root.subfolders.append(kv.Folder(b"voice", subfolders=list(folders.values())))
    else:
        idx.root.subfolders.append(folders[0])
    for i in range(args.entries):
        folders[i % args.folders].files.append(kv.Entry(name_of(i), i * len(body), BODY, 1600000000))
    with open(os.path.join(game, "data.kvf"), "wb") as f:
        f.write(body * args.entries)
    with open(os.path.join(game, "data.kvh"), "wb") as f:
        f.write(kv.encode_index(idx))
    with open(os.path.join(game, "Version.ini"), "w", newline="") as f:
        f.write("[Version]\r\nCheckVersion=2\r\nCurrentVersion=1\r\n")

    chosen = sorted(rng.sample(range(args.entries), args.replace))
    if args.delete:
        with open(os.path.join(update, "delete.lst"), "wb") as f:
            f.write(b"".join(path_of(i, args.folders) + b"\r\n" for i in chosen))
        return
    up = kv.Index(version=2, file_count=len(chosen))
    new_body = bytes(rng.randrange(256) for _ in range(BODY)) + b"\0"
    voice = kv.Folder(b"voice")
    up.root.subfolders.append(voice)
    by_folder = {}
    for n, i in enumerate(chosen):
        f = i % args.folders
        if args.folders > 1 and f not in by_folder:
            by_folder[f] = kv.Folder(b"f%04d" % f)
            voice.subfolders.append(by_folder[f])
        (by_folder[f] if args.folders > 1 else voice).files.append(
            kv.Entry(name_of(i), n * len(new_body), BODY, 1700000000))
    with open(os.path.join(update, "update.kvf"), "wb") as f:
        f.write(new_body * len(chosen))
    with open(os.path.join(update, "update.kvh"), "wb") as f:
        f.write(kv.encode_index(up, update=True))


if __name__ == "__main__":
    main()
