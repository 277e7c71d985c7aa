#!/usr/bin/env python3
"""Writes the starting corpora of the fuzz targets: small, valid inputs that
reach deep into each reader (nested folders, free ranges, double-byte names,
deflated and stored entries, folders in packages, INI files as the game ships
them), plus a few near-misses. Usage: make_corpus.py OUT_DIR"""
import io
import os
import hashlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

from kelvra_testing import data_archive as kv

MARK = b"#KVFILE#"
GBK_NAME = "地图".encode("gbk")  # two double-byte characters
TRAIL_5C = b"\x95\x5c.dat"  # a double-byte character whose second byte is '\'


def game_archive(rng, files=8, folders=("Tables", "Maps\\Town", "Sound"), free=3, lost=True, count=None):
    """A consistent data.kvh/data.kvf pair and the entries' paths."""
    idx = kv.Index(version=2)
    body = bytearray()
    paths = []
    names = [b"a.txt", b"Goods.dat", b"b.bin", b"empty", GBK_NAME + b".tga", TRAIL_5C]
    for i in range(files):
        folder = folders[i % len(folders)].encode() if folders else b""
        name = names[i % len(names)] if i < len(names) else b"f%d.dat" % i
        data = bytes(rng.randrange(256) for _ in range(0 if name == b"empty" else rng.randrange(1, 40)))
        e = kv.Entry(name, len(body), len(data), 1600000000 + i)
        body += data + b"\0"
        path = folder + b"\\" + name if folder else name
        kv.insert(idx.root, path, e)
        paths.append(path)
    for i in range(free):
        n = rng.randrange(0, 30)
        idx.free.append(kv.Entry(b"old%d" % i, len(body), n, 0))
        body += b"\xee" * n + b"\0"
    idx.file_count = files if count is None else count
    idx.has_lost = lost
    return kv.encode_index(idx)[: None if lost else -4], bytes(body), paths


def update_archive(rng, paths, version=3, count=4):
    idx = kv.Index(version=version)
    body = bytearray()
    chosen = rng.sample(paths, min(len(paths), count // 2)) + [b"New\\n%d.dat" % i for i in range(count - count // 2)]
    for i, p in enumerate(chosen):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 50)))
        kv.insert(idx.root, p, kv.Entry(p.split(b"\\")[-1], len(body), len(data), 1700000000 + i))
        body += data + b"\0"
    idx.file_count = len(chosen)
    return kv.encode_index(idx, update=True), bytes(body)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as fh:
        fh.write(data)


def index_corpus(out, rng):
    for i, (files, free, lost) in enumerate([(0, 0, True), (3, 0, False), (8, 3, True), (12, 9, True)]):
        kvh, _, _ = game_archive(rng, files=files, free=free, lost=lost)
        write(out, "game%d" % i, kvh)
    kvh, _, paths = game_archive(rng)
    write(out, "update", update_archive(rng, paths)[0])
    write(out, "deep", kv.encode_index(deep_index(40)))


def deep_index(depth):
    idx = kv.Index(version=2, file_count=1)
    kv.insert(idx.root, b"\\".join(b"d%d" % i for i in range(depth)) + b"\\leaf", kv.Entry(b"leaf", 0, 0, 0))
    return idx


def merge_corpus(out, rng):
    for i in range(6):
        kvh, kvf, paths = game_archive(rng, files=4 + i * 2, free=i)
        ukvh, ukvf = update_archive(rng, paths, version=3 + i, count=2 + i)
        write(out, "merge%d" % i, MARK.join([kvh, kvf, ukvh, ukvf]))
    kvh, kvf, paths = game_archive(rng)
    write(out, "no-update-data", MARK.join([kvh, kvf, update_archive(rng, paths)[0]]))
    write(out, "empty-update", MARK.join([kvh, kvf, kv.encode_index(kv.Index(version=4), update=True), b""]))


def delete_corpus(out, rng):
    kvh, _, paths = game_archive(rng, files=10, free=4)
    lists = {
        "crlf": b"\r\n".join(paths[:3]) + b"\r\n",
        "lf-slash": b"\n".join(p.replace(b"\\", b"/") for p in paths[3:6]),
        "tab": paths[0] + b"\tcomment\n" + paths[1].upper() + b"\n\n",
        "long": b"x" * 3000 + b"\n" + paths[2],
        "folder": b"Tables\nMaps\\Town\n",
        "ctrlz": paths[0] + b"\n\x1a" + paths[1],
    }
    for name, text in lists.items():
        write(out, name, kvh + MARK + text)
    # A header count below the entries it has: the count written back wraps
    # (once taken for a fault of the reader by the harness's own check).
    wrapped, _, wrapped_paths = game_archive(random.Random(9), files=6, count=0)
    write(out, "wrapped-count", wrapped + MARK + b"\r\n".join(wrapped_paths[:3]) + b"\r\n")
    # A long free list, so that saving trims it.
    idx = kv.Index(version=9, file_count=0)
    idx.free = [kv.Entry(b"r", i * 8, 6, 0) for i in range(720)]
    write(out, "trim", kv.encode_index(idx) + MARK + b"")


def zip_bytes(entries, comment=b""):
    """entries: (name, data, method, unix mode or None)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 10, 30, 0))
            info.compress_type = method
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            z.writestr(info, data)
        z.comment = comment
    return buf.getvalue()


def zip_corpus(out, rng):
    text = b"Kelvra game data " * 40
    packages = {
        "stored": [("game.exe", b"MZ" + bytes(range(200)), zipfile.ZIP_STORED, None)],
        "deflated": [("update.kvh", text, zipfile.ZIP_DEFLATED, None),
                     ("update.kvf", bytes(rng.randrange(256) for _ in range(300)), zipfile.ZIP_DEFLATED, None)],
        "folders": [("Data/", b"", zipfile.ZIP_STORED, 0o40755),
                    ("Data/Maps/town.map", text, zipfile.ZIP_DEFLATED, 0o100644),
                    ("Data\\Sound\\a.wav", b"RIFF" * 10, zipfile.ZIP_STORED, None)],
        "modes": [("run.sh", b"#!/bin/sh\n", zipfile.ZIP_STORED, 0o100755),
                  ("ro.txt", b"read only", zipfile.ZIP_STORED, 0o100444)],
        "empty-entry": [("empty.txt", b"", zipfile.ZIP_DEFLATED, None)],
        "comment": [("a.txt", b"a", zipfile.ZIP_STORED, None)],
        "traversal": [("../escape.txt", b"no", zipfile.ZIP_STORED, None),
                      ("/abs.txt", b"no", zipfile.ZIP_STORED, None),
                      ("ok.txt", b"yes", zipfile.ZIP_STORED, None)],
        "symlink-mode": [("link", b"/etc/passwd", zipfile.ZIP_STORED, 0o120777)],
        # Names of the package's own that end like a temporary file.
        "tmp-names": [("Data\\S.tmp\\a.wav", b"RIFF" * 10, zipfile.ZIP_STORED, None),
                      ("notes.1.2.tmp/", b"", zipfile.ZIP_STORED, 0o40755),
                      ("x.tmp", b"kept", zipfile.ZIP_STORED, None)],
    }
    for name, entries in packages.items():
        data = zip_bytes(entries, b"package comment" if name == "comment" else b"")
        write(out, name, bytes([0]) + data)
        write(out, name + "-offset", bytes([17]) + data)
    # A GBK name with a trailing 0x5C byte inside a character.
    write(out, "gbk", bytes([3]) + zip_gbk())


def zip_gbk():
    name = "地图\\".encode("gbk") + TRAIL_5C
    data = b"gbk body"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, zlib.crc32(data), len(data), len(data), len(name), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, zlib.crc32(data), len(data),
                          len(data), len(name), 0, 0, 0, 0, 0, 0)
    body = local + name + data
    cd = central + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(body), 0)
    return body + cd + end


def profile_corpus(out, rng):
    files = {
        "version": b"[Version]\r\nCheckVersion=2\r\nCurrentVersion=4\r\n",
        "spaces": b"; comment\n[ Version ]\n  CurrentVersion = 7 \nCheckVersion=2",
        "two-sections": b"[Other]\nCurrentVersion=1\n[version]\ncurrentversion=3\n[Version]\nCurrentVersion=5\n",
        "no-newline": b"[Version]\nCheckVersion=2",
        "quotes": b"[Version]\nCurrentVersion=\"8\"\nName='x'\n",
        "empty": b"",
    }
    asks = [(b"Version", b"CurrentVersion", b"CheckVersion", b"9"),
            (b"Version", b"NewKey", b"CurrentVersion", b"10"),
            (b"Added", b"CurrentVersion", b"CheckVersion", b"1")]
    for name, text in files.items():
        for i, ask in enumerate(asks):
            write(out, "%s-%d" % (name, i), MARK.join((text,) + ask))


def game_file(rng, size):
    """Bytes that compress like a game's: words, small numbers, noise."""
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        if kind == 0:
            out += b" ".join(rng.choice([b"sword", b"<item id=", b"/>", b"dragon", b"0.25"]) for _ in range(8))
        elif kind == 1:
            out += bytes(rng.randrange(8) for _ in range(32))
        else:
            out += bytes(rng.randrange(256) for _ in range(24))
    return bytes(out[:size])


def kvdelta(old, new, frames):
    """A .kvdelta: header, then (record, zstd frame) pairs, each frame given as
    (source offset, source length, target bytes, compressed bytes)."""
    body = b"".join(struct.pack("<QQII", so, sl, len(t), len(c)) + c for so, sl, t, c in frames)
    head = b"KVDELTA\x1a" + struct.pack("<I", 1)
    for f in (old, new):
        head += struct.pack("<Q", len(f)) + hashlib.sha256(f).digest()
    return head + struct.pack("<Q", len(body)) + body


def zstd_frame(reference, target, tmp):
    """target compressed by the zstd tool with reference as its prefix."""
    src = os.path.join(tmp, "ref")
    dst = os.path.join(tmp, "target")
    with open(src, "wb") as fh:
        fh.write(reference)
    with open(dst, "wb") as fh:
        fh.write(target)
    cmd = ["zstd", "-q", "-c", "-3", "--check", dst]
    if reference:
        cmd[4:4] = ["--patch-from=" + src]
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout


def delta_corpus(out, rng):
    old = game_file(rng, 6000)
    edited = bytearray(old)
    edited[1000:1100] = bytes(rng.randrange(256) for _ in range(100))
    edited = bytes(edited)
    inserted = old[:3000] + b"new table row " * 20 + old[3000:]
    # Real deltas with damage to come: (position low, high, xor) triples.
    for name, new in (("edit", edited), ("insert", inserted), ("same", old), ("empty", b"")):
        write(out, "made-" + name, MARK.join((b"", old, new)))
        write(out, "made-" + name + "-damaged", MARK.join((b"\x40\x00\x01\x90\x00\x80", old, new)))
    write(out, "made-from-empty", MARK.join((b"", b"", edited[:500])))
    if shutil.which("zstd") is None:
        print("make_corpus: no zstd tool; the delta target starts without ready deltas", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as tmp:
        # Two frames, the second's reference a slice of the old file.
        half = len(edited) // 2
        frames = [(0, len(old), edited[:half], zstd_frame(old, edited[:half], tmp)),
                  (half - 500, 2000, edited[half:], zstd_frame(old[half - 500:half + 1500], edited[half:], tmp))]
        whole = kvdelta(old, edited, frames)
        write(out, "delta-two-frames", whole + MARK + old)
        write(out, "delta-wrong-old", whole + MARK + edited)
        write(out, "delta-cut", whole[:-7] + MARK + old)
        no_ref = kvdelta(b"", inserted[:800], [(0, 0, inserted[:800], zstd_frame(b"", inserted[:800], tmp))])
        write(out, "delta-no-reference", no_ref)
        write(out, "delta-empty-to-empty", kvdelta(b"", b"", []))
        # A package whose first entry is the old file and whose second is its
        # delta (fuzz_zip applies delta entries as the updater does), and one
        # whose delta is damaged.
        zips = os.path.join(os.path.dirname(out), "fuzz_zip")
        pair = [("Maps/world.pak", old, zipfile.ZIP_STORED, None),
                ("maps/WORLD.pak.kvdelta", whole, zipfile.ZIP_STORED, None)]
        write(zips, "zip-delta", b"\x00" + zip_bytes(pair))
        damaged = bytearray(whole)
        damaged[-40] ^= 0x21
        pair[1] = ("maps/WORLD.pak.kvdelta", bytes(damaged), zipfile.ZIP_STORED, None)
        write(zips, "zip-delta-damaged", b"\x00" + zip_bytes(pair))


def blocks_corpus(out, rng):
    """Recipes of fuzz_blocks: block size, flush, level, changes, then the
    changes and the plain bytes' pattern."""
    text = b"level=3 kelvra sword shield " * 3
    for name, head, changes in (
            ("full-1m", bytes([255, 2 + 4 * 40, 6, 0]), b""),
            ("full-64k-odd-tail", bytes([15, 2 + 4 * 63, 9, 0]), b""),
            ("stored-full", bytes([31, 3 + 4 * 10, 0, 0]), b""),
            ("sync-flush", bytes([63, 0 + 4 * 20, 6, 0]), b""),
            ("one-stream", bytes([63, 1, 6, 0]), b""),
            ("full-changed", bytes([63, 2 + 4 * 20, 6, 2]), bytes([0, 1, 0, 0x40, 0, 2, 0, 0x01]))):
        pattern = bytes(rng.randrange(256) for _ in range(61)) + text
        write(out, name, head + changes + pattern)


def main():
    out = sys.argv[1]
    rng = random.Random(20240517)
    index_corpus(os.path.join(out, "fuzz_index"), rng)
    merge_corpus(os.path.join(out, "fuzz_merge"), rng)
    delete_corpus(os.path.join(out, "fuzz_deletelist"), rng)
    zip_corpus(os.path.join(out, "fuzz_zip"), rng)
    profile_corpus(os.path.join(out, "fuzz_profile"), rng)
    delta_corpus(os.path.join(out, "fuzz_delta"), rng)
    blocks_corpus(os.path.join(out, "fuzz_blocks"), rng)


if __name__ == "__main__":
    main()
