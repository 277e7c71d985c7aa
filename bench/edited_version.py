#!/usr/bin/env python3
"""Writes a new version of a large file as a game's patch changes it.
  edit    1 KB of fresh bytes written over the old ones at five places
  insert  the same, plus 3 KB inserted at a tenth of the file, which moves
          every later byte
Usage: edited_version.py OLD OUT edit|insert"""
import random
import sys


def main():
    old_path, out_path, mode = sys.argv[1:4]
    with open(old_path, "rb") as fh:
        data = bytearray(fh.read())
    rng = random.Random(25)
    for frac in (0.05, 0.31, 0.5, 0.77, 0.93):
        at = int(len(data) * frac)
        data[at:at + 1024] = rng.randbytes(1024)
    with open(out_path, "wb") as fh:
        if mode == "insert":
            at = len(data) // 10
            fh.write(data[:at])
            fh.write(rng.randbytes(3072))
            fh.write(data[at:])
        else:
            fh.write(data)


if __name__ == "__main__":
    main()
