"""kelvra-pack's making and checking commands on small generated inputs: what
they write is decoded by the tests' own readers (Python's zipfile, unzip -t,
the index codec of kelvra_testing) and compared with the inputs."""
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import time
import unittest
import zipfile

import publisher_lib as lib
from kelvra_testing import data_archive as archive
from publisher_lib import run, run_ok


def read_index(path):
    """The index's tree, names checked to be stored as written; the tests
    compare what follows the tree (index.rest) byte for byte."""
    return archive.decode_index(lib.read(path), update=True, strict=True)


def index_bytes(root, version=1, file_count=None, free=(), lost=0):
    """A game index of root as crafted inputs need it (file_count None: counted)."""
    return archive.encode_index(archive.Index(version, file_count, root=root, free=free, lost=lost))


def local_headers(data):
    """(name, flags, method, crc, csize, usize, extra length) of each local header, in file order."""
    out, pos = [], 0
    while data[pos:pos + 4] == b"PK\x03\x04":
        (_, _, flags, method, _, _, crc, csize, usize, nlen, xlen) = struct.unpack_from(
            "<IHHHHHIIIHH", data, pos)
        out.append((data[pos + 30:pos + 30 + nlen], flags, method, crc, csize, usize, xlen))
        pos += 30 + nlen + xlen + csize
    return out, pos


class ZipTest(unittest.TestCase):
    def test_package_form(self):
        with lib.TempDir() as d:
            big = os.urandom(1_500_000) + bytes(1_500_000)  # several deflate chunks
            files = {
                "game.exe": b"MZ" + os.urandom(3000),
                "notice.txt": b"hello\r\n" * 1000,
                "empty.dat": b"",
                "公告.txt": "中文".encode("utf-8"),
                "big.pak": big,
                "tool": b"#!/bin/sh\n",
            }
            for name, data in files.items():
                lib.write(os.path.join(d, name), data, mtime=1_650_000_001)
            os.chmod(os.path.join(d, "tool"), 0o755)
            order = ["game.exe", "notice.txt", "empty.dat", "公告.txt", "big.pak", "tool"]
            # Times in UTC whatever the zone of the machine that packs.
            env = dict(os.environ, TZ="Asia/Shanghai")
            env.pop("SOURCE_DATE_EPOCH", None)
            out = run_ok("zip", "-o", "pkg.zip", *order, cwd=d, env=env)
            self.assertIn("6 entries", out)
            # Deflate only where it shrinks: random bytes and tiny files are stored.
            not_shrunk = {"game.exe", "empty.dat", "公告.txt", "tool"}
            pkg = os.path.join(d, "pkg.zip")
            raw = lib.read(pkg)

            t = subprocess.run(["unzip", "-t", pkg], capture_output=True, text=True, errors="replace")
            self.assertEqual(t.returncode, 0, t.stdout + t.stderr)

            z = zipfile.ZipFile(pkg)
            self.assertEqual(z.comment, b"")
            infos = z.infolist()
            stored = [i.orig_filename.encode("cp437") if i.flag_bits & 0x800 == 0 else None
                      for i in infos]
            self.assertEqual(stored, [n.encode("gbk") for n in order])
            expected_time = time.gmtime(1_650_000_001)
            for info, name in zip(infos, order):
                with self.subTest(entry=name):
                    self.assertEqual(info.compress_type,
                                     zipfile.ZIP_STORED if name in not_shrunk else zipfile.ZIP_DEFLATED)
                    self.assertEqual(info.flag_bits, 0)
                    self.assertEqual(info.extra, b"")
                    self.assertEqual(info.comment, b"")
                    self.assertEqual((info.create_system, info.create_version), (0, 20))
                    self.assertEqual(info.extract_version, 20)
                    mode = 0o100777 if name in ("game.exe", "tool") else 0o100666
                    self.assertEqual(info.external_attr, (mode << 16) | 0x20)
                    self.assertEqual(info.date_time, tuple(expected_time[:5]) +
                                     (expected_time.tm_sec // 2 * 2,))
                    self.assertTrue(z.read(info) == files[name], "content differs")

            # Sizes and CRC-32 in the local headers, no extra fields there either,
            # and the central directory right after the last entry's data.
            locals_, end_of_data = local_headers(raw)
            self.assertEqual(len(locals_), len(order))
            for (lname, flags, method, crc, csize, usize, xlen), info in zip(locals_, infos):
                self.assertEqual((flags, method, xlen), (0, info.compress_type, 0))
                self.assertEqual((crc, csize, usize),
                                 (info.CRC, info.compress_size, info.file_size))
            self.assertEqual(raw[end_of_data:end_of_data + 4], b"PK\x01\x02")
            self.assertEqual(raw[-22:-18], b"PK\x05\x06")
            self.assertEqual(raw[-2:], b"\0\0")  # no archive comment

    def test_times_outside_the_dos_range_are_clamped(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "old.txt"), b"o", mtime=86400 * 365)  # 1971
            lib.write(os.path.join(d, "far.txt"), b"f", mtime=7_258_118_400)  # 2200
            run_ok("zip", "-o", "pkg.zip", "old.txt", "far.txt", cwd=d)
            infos = zipfile.ZipFile(os.path.join(d, "pkg.zip")).infolist()
            self.assertEqual(infos[0].date_time, (1980, 1, 1, 0, 0, 0))
            self.assertEqual(infos[1].date_time, (2107, 12, 31, 23, 59, 58))

    def test_replaces_output_whole_and_leaves_no_temporary(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "a.txt"), b"a")
            lib.write(os.path.join(d, "pkg.zip"), b"old package")
            run_ok("zip", "-o", "pkg.zip", "a.txt", cwd=d)
            self.assertEqual(sorted(os.listdir(d)), ["a.txt", "pkg.zip"])
            self.assertEqual(zipfile.ZipFile(os.path.join(d, "pkg.zip")).read("a.txt"), b"a")
            # A failure part way (the second file is missing) keeps the old package.
            rc, _, err = run("zip", "-o", "pkg.zip", "a.txt", "missing.txt", cwd=d)
            self.assertEqual(rc, 1)
            self.assertIn("missing.txt", err)
            self.assertEqual(sorted(os.listdir(d)), ["a.txt", "pkg.zip"])
            self.assertEqual(zipfile.ZipFile(os.path.join(d, "pkg.zip")).read("a.txt"), b"a")


    def test_stored_entries_read_back_through_unzip(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "random.bin"), os.urandom(300_000))
            lib.write(os.path.join(d, "text.txt"), b"the same line\r\n" * 5000)
            run_ok("zip", "-o", "pkg.zip", "random.bin", "text.txt", cwd=d)
            pkg = os.path.join(d, "pkg.zip")
            infos = zipfile.ZipFile(pkg).infolist()
            self.assertEqual([i.compress_type for i in infos], [zipfile.ZIP_STORED,
                                                                zipfile.ZIP_DEFLATED])
            self.assertEqual(infos[0].compress_size, 300_000)
            # The package is no larger than the stored bytes and its headers.
            self.assertLess(os.path.getsize(pkg), 300_000 + 2_000)
            t = subprocess.run(["unzip", "-t", pkg], capture_output=True, text=True)
            self.assertEqual(t.returncode, 0, t.stdout + t.stderr)

    def test_same_files_give_the_same_package_in_any_zone_and_with_an_epoch(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "a.txt"), b"a" * 1000, mtime=1_650_000_001)
            base = dict(os.environ)
            base.pop("SOURCE_DATE_EPOCH", None)
            made = []
            for zone in ("UTC", "Asia/Shanghai", "America/Los_Angeles"):
                run_ok("zip", "-o", f"{zone.replace('/', '_')}.zip", "a.txt", cwd=d,
                       env=dict(base, TZ=zone))
                made.append(lib.read(os.path.join(d, f"{zone.replace('/', '_')}.zip")))
            self.assertEqual(len(set(made)), 1)
            # A time after SOURCE_DATE_EPOCH is clamped to it; an earlier one stays.
            lib.write(os.path.join(d, "later.txt"), b"b", mtime=1_750_000_000)
            run_ok("zip", "-o", "epoch.zip", "a.txt", "later.txt", cwd=d,
                   env=dict(base, SOURCE_DATE_EPOCH="1700000000"))
            infos = zipfile.ZipFile(os.path.join(d, "epoch.zip")).infolist()
            self.assertEqual([i.date_time for i in infos],
                             [(2022, 4, 15, 5, 20, 0), (2023, 11, 14, 22, 13, 20)])

    def test_paths_below_a_base_keep_their_folders(self):
        with lib.TempDir() as d:
            build = os.path.join(d, "build")
            lib.write(os.path.join(build, "game.exe"), b"MZ game")
            lib.write(os.path.join(build, "bin", "x.dll"), b"bin x")
            lib.write(os.path.join(build, "plugins", "x.dll"), b"plugin x")
            lib.write(os.path.join(build, "插件", "说明.txt"), "中文".encode())
            files = ["build/game.exe", "build/bin/x.dll", "build/plugins/x.dll",
                     "build/插件/说明.txt"]
            # A package folder that is not there yet is made.
            run_ok("zip", "-o", "out/new/pkg.zip", "-C", "build", *files, cwd=d)
            pkg = os.path.join(d, "out", "new", "pkg.zip")
            names = [i.orig_filename.encode("cp437") for i in zipfile.ZipFile(pkg).infolist()]
            self.assertEqual(names, [b"game.exe", b"bin\\x.dll", b"plugins\\x.dll",
                                     "插件\\说明.txt".encode("gbk")])
            # Without -C the two x.dll would be one entry name.
            rc, _, err = run("zip", "-o", "flat.zip", *files, cwd=d)
            self.assertEqual(rc, 1)
            self.assertIn("build/plugins/x.dll: the same name as build/bin/x.dll", err)
            # Two paths whose folders differ only in case clash too.
            lib.write(os.path.join(build, "BIN", "y.dll"), b"y")
            rc, _, err = run("zip", "-o", "p.zip", "-C", "build", "build/bin/x.dll",
                             "build/BIN/y.dll", cwd=d)
            self.assertEqual(rc, 1)
            self.assertIn("BIN: differs from bin only in letter case", err)


class PackTest(unittest.TestCase):
    def check_archive(self, index_path, data_path, source, version, game):
        index = read_index(index_path)
        data = lib.read(data_path)
        self.assertEqual(index.magic, b"KVH")
        self.assertEqual(index.version, version)
        self.assertEqual(index.reserved, bytes(40))
        self.assertEqual(index.root.name, b"")
        # Game index: empty free list and a zero total; update index: only the
        # empty free list after the root folder.
        self.assertEqual(index.rest, bytes(8) if game else bytes(4))
        found = list(archive.walk(index.root))
        self.assertEqual(index.file_count, len(found))
        files = lib.tree_files(source)
        self.assertEqual(sorted(archive.relative_path(p) for p, _ in found), sorted(files))
        # Bodies back to back from 0, each with its zero byte, matching the files.
        self.assertEqual(archive.packed_layout_problems(index, data), [])
        for path, e in found:
            body = data[e.offset:e.offset + e.length]
            self.assertTrue(body == files[archive.relative_path(path)], path)
            self.assertEqual(e.time, int(os.stat(os.path.join(
                source, archive.relative_path(path))).st_mtime))
        return index

    def test_update_and_game_archives_of_a_folder(self):
        with lib.TempDir() as d:
            lib.make_builds(d)
            src = os.path.join(d, "old", "data")
            os.makedirs(os.path.join(src, "Empty"))
            out = run_ok("pack", src, "-o", os.path.join(d, "upd"), "--version", "3")
            self.assertIn("11 files", out)
            index = self.check_archive(os.path.join(d, "upd", "update.kvh"),
                                       os.path.join(d, "upd", "update.kvf"), src, 3, game=False)
            # The tree mirrors the folders (the empty one too), names sorted by bytes.
            root = index.root
            self.assertEqual([f.name for f in root.subfolders],
                             [b"Empty", b"Maps", b"Sound", b"Tables"])
            self.assertEqual([f.name for f in root.files],
                             [b"Readme.TXT", b"touched.dat", b"unchanged_big.pak"])
            maps = root.subfolders[1]
            self.assertEqual([f.name for f in maps.files], ["地图一.map".encode("gbk")])
            self.assertEqual([f.name for f in maps.subfolders], [b"Sub"])

            run_ok("pack", src, "-o", os.path.join(d, "game"), "--version", "9", "--as-game")
            self.check_archive(os.path.join(d, "game", "data.kvh"),
                               os.path.join(d, "game", "data.kvf"), src, 9, game=True)
            self.assertFalse(os.path.exists(os.path.join(d, "game", "update.kvh")))

    def test_same_input_gives_the_same_bytes(self):
        with lib.TempDir() as d:
            lib.make_builds(d)
            src = os.path.join(d, "new", "data")
            run_ok("pack", src, "-o", os.path.join(d, "a"), "--version", "2")
            run_ok("pack", src, "-o", os.path.join(d, "b"), "--version", "2")
            for name in ("update.kvh", "update.kvf"):
                self.assertTrue(lib.read(os.path.join(d, "a", name)) ==
                                lib.read(os.path.join(d, "b", name)), name)

    def test_code_page_of_names(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "src", "smile😀.dat"), b"x")
            rc, _, err = run("pack", os.path.join(d, "src"), "-o", os.path.join(d, "o"),
                             "--version", "2")
            self.assertEqual(rc, 1)
            self.assertIn("smile😀.dat", err)
            self.assertIn("code page 936", err)
            self.assertFalse(os.path.exists(os.path.join(d, "o", "update.kvh")))
            # The same name is fine in a code page that holds it.
            run_ok("pack", os.path.join(d, "src"), "-o", os.path.join(d, "o"), "--version", "2",
                   "--codepage", "65001")
            index = read_index(os.path.join(d, "o", "update.kvh"))
            self.assertEqual(index.root.files[0].name, "smile😀.dat".encode("utf-8"))


    def test_links_are_taken_only_when_asked(self):
        with lib.TempDir() as d:
            lib.write(os.path.join(d, "outside", "secret.txt"), b"not for the game")
            lib.write(os.path.join(d, "src", "real.dat"), b"real")
            os.symlink(os.path.join(d, "outside", "secret.txt"), os.path.join(d, "src", "l.dat"))
            rc, _, err = run("pack", os.path.join(d, "src"), "-o", os.path.join(d, "o"),
                             "--version", "2")
            self.assertEqual(rc, 1)
            self.assertIn("src/l.dat: a symbolic link (to " + os.path.join(d, "outside"), err)
            self.assertFalse(os.path.exists(os.path.join(d, "o")))
            run_ok("pack", os.path.join(d, "src"), "-o", os.path.join(d, "o"), "--version", "2",
                   "--follow-symlinks")
            index = read_index(os.path.join(d, "o", "update.kvh"))
            self.assertEqual([f.name for f in index.root.files], [b"l.dat", b"real.dat"])

    def test_a_build_root_given_for_a_resource_tree_is_warned_about(self):
        with lib.TempDir() as d:
            lib.make_builds(d)
            rc, out, err = run("pack", os.path.join(d, "old"), "-o", os.path.join(d, "o"),
                               "--version", "2")
            self.assertEqual(rc, 0, err)
            self.assertIn("warning: " + os.path.join(d, "old") + " holds game.exe", err)
            rc, out, err = run("pack", os.path.join(d, "old", "data"), "-o",
                               os.path.join(d, "p"), "--version", "2")
            self.assertNotIn("warning", err)


class DiffTest(unittest.TestCase):
    def test_update_holds_new_and_changed_files_and_the_list_names_the_gone(self):
        with lib.TempDir() as d:
            builds = lib.make_builds(d)
            out = run_ok("diff", os.path.join(d, "old", "data"), os.path.join(d, "new", "data"),
                         "-o", os.path.join(d, "upd"), "--version", "10")
            self.assertIn("3 new, 4 changed, 2 deleted, 5 unchanged", out)
            index = read_index(os.path.join(d, "upd", "update.kvh"))
            data = lib.read(os.path.join(d, "upd", "update.kvf"))
            self.assertEqual(index.version, 10)
            self.assertEqual(index.rest, bytes(4))
            got = {archive.relative_path(p): data[e.offset:e.offset + e.length]
                   for p, e in archive.walk(index.root)}
            old, new = builds["old"], builds["new"]
            # Content decides: touched.dat (new time, same bytes) is not in it,
            # Skills.dat (same size, other bytes) is, and so is the name that
            # changed only in case.
            expected = {p: b for p, b in new.items()
                        if p not in old or old[p] != b}
            self.assertEqual(lib.file_differences(got, expected), "")
            self.assertIn("readme.txt", got)
            self.assertIn("Tables/Skills.dat", got)
            self.assertNotIn("touched.dat", got)
            self.assertEqual(index.file_count, len(expected))
            lst = lib.read(os.path.join(d, "upd", "delete.lst"))
            self.assertEqual(lst, b"Sound\\Voices\\a.wav\r\nSound\\old_theme.ogg\r\n")

    def test_earlier_builds_join_the_list_once_per_path(self):
        with lib.TempDir() as d:
            lib.make_builds(d)
            first = os.path.join(d, "first")
            lib.write(os.path.join(first, "Ancient", "relic.dat"), b"r")
            lib.write(os.path.join(first, "SOUND", "OLD_THEME.OGG"), b"o")  # listed by OLD_DIR already
            lib.write(os.path.join(first, "Tables", "goods.dat"), b"g")     # NEW_DIR still has it
            out = run_ok("diff", os.path.join(d, "old", "data"), os.path.join(d, "new", "data"),
                         "-o", os.path.join(d, "upd"), "--version", "10", "--earlier", first)
            self.assertIn("2 deleted", out)
            self.assertIn("3 paths (1 from earlier builds)", out)
            self.assertEqual(lib.read(os.path.join(d, "upd", "delete.lst")),
                             b"Sound\\Voices\\a.wav\r\nSound\\old_theme.ogg\r\nAncient\\relic.dat\r\n")

    def test_nothing_gone_writes_no_list_and_removes_a_stale_one(self):
        with lib.TempDir() as d:
            lib.make_builds(d)
            lib.write(os.path.join(d, "upd", "delete.lst"), b"Stale\\file.dat\r\n")
            src = os.path.join(d, "new", "data")
            out = run_ok("diff", src, src, "-o", os.path.join(d, "upd"), "--version", "4")
            self.assertIn("0 new, 0 changed, 0 deleted, 12 unchanged", out)
            self.assertIn("no delete.lst", out)
            self.assertFalse(os.path.exists(os.path.join(d, "upd", "delete.lst")))
            index = read_index(os.path.join(d, "upd", "update.kvh"))
            self.assertEqual((index.file_count, list(archive.walk(index.root))), (0, []))
            self.assertEqual(os.path.getsize(os.path.join(d, "upd", "update.kvf")), 0)


class CommandTableTest(unittest.TestCase):
    def test_every_command_file_is_in_the_table(self):
        # A command is one file in tools/cli and one line in the table of
        # commands.cpp; a file whose line is missing would be a command
        # nobody can run.
        cli = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "cli")
        files = sorted(f[len("cmd_"):-len(".cpp")] for f in os.listdir(cli)
                       if f.startswith("cmd_") and f.endswith(".cpp"))
        listed = sorted(line.split()[0] for line in run_ok("--help").split("commands:\n")[1]
                        .split("\n\n")[0].splitlines())
        self.assertEqual(listed, files)
        for name in files:
            with self.subTest(name):
                self.assertIn("usage: kelvra-pack " + name, run_ok(name, "--help"))


class ReadBackTest(unittest.TestCase):
    def test_list_verify_extract_of_a_packed_game(self):
        with lib.TempDir() as d:
            lib.make_builds(d)
            src = os.path.join(d, "new", "data")
            game = os.path.join(d, "game")
            run_ok("pack", src, "-o", game, "--version", "9", "--as-game")
            out = run_ok("list", os.path.join(game, "data.kvh"))
            self.assertIn("Fresh\\Folder\\新文件.dat", out)
            self.assertIn("2023-11-14 22:13:20", out)  # touched.dat: 1700000000 as UTC
            self.assertIn("12 entries", out)
            self.assertIn("version 9", out)
            out = run_ok("verify", game)
            self.assertTrue(out.startswith("OK "), out)
            self.assertEqual(out.count("\n"), 1)
            run_ok("extract", os.path.join(game, "data.kvh"), os.path.join(game, "data.kvf"),
                   os.path.join(d, "x"))
            self.assertEqual(lib.file_differences(lib.tree_files(os.path.join(d, "x")),
                                                  lib.tree_files(src)), "")
            self.assertEqual(int(os.stat(os.path.join(d, "x", "touched.dat")).st_mtime),
                             1_700_000_000)

    def test_list_shows_free_ranges_and_totals(self):
        with lib.TempDir() as d:
            root = archive.Folder(b"", [archive.Entry(b"a.dat", 0, 3)])
            free = [archive.Entry(b"old.dat", 4, 10), archive.Entry(b"rest space", 15, 2)]
            lib.write(os.path.join(d, "data.kvh"),
                      index_bytes(root, version=7, free=free, lost=5))
            lib.write(os.path.join(d, "data.kvf"), b"abc\0" + bytes(11) + bytes(3))
            out = run_ok("list", os.path.join(d, "data.kvh"))
            self.assertIn("old.dat", out)
            self.assertIn("rest space", out)
            self.assertIn("1 entry, 3 body bytes; 2 free ranges, 12 free bytes; "
                          "lost-space total 5", out)
            out = run_ok("verify", d)
            self.assertIn("2 free ranges (12 bytes)", out)


class VerifyAgainstTest(unittest.TestCase):
    def make(self, d):
        build, game = os.path.join(d, "build"), os.path.join(d, "game")
        files = {"game.exe": b"MZ game", "bin/x.dll": b"x", "说明.txt": "说明".encode(),
                 "data/Tables/a.dat": b"a" * 100, "data/地图/b.map": b"b" * 50,
                 "data/c.dat": b"c"}
        for path, data in files.items():
            lib.write(os.path.join(build, path), data)
            if not path.startswith("data/"):
                lib.write(os.path.join(game, path), data)
        run_ok("pack", os.path.join(build, "data"), "-o", game, "--version", "10", "--as-game")
        lib.write(os.path.join(game, "Version.ini"), b"[Version]\r\nCurrentVersion=10\r\n")
        return build, game

    def test_the_same_game_passes(self):
        with lib.TempDir() as d:
            build, game = self.make(d)
            # A build's own Version.ini is not shipped: the game's records
            # the installed version instead.
            lib.write(os.path.join(build, "version.INI"), b"[Version]\r\nCurrentVersion=9\r\n")
            out = run_ok("verify", game, "--against", build)
            self.assertTrue(out.startswith("OK "), out)
            doc = json.loads(run_ok("verify", "--json", game, "--against", build))
            self.assertEqual((doc["ok"], doc["missing"], doc["extra"], doc["different"]),
                             (True, [], [], []))

    def test_every_difference_is_listed(self):
        with lib.TempDir() as d:
            build, game = self.make(d)
            os.remove(os.path.join(game, "bin", "x.dll"))                     # missing loose
            lib.write(os.path.join(game, "stray.txt"), b"s")                   # extra loose
            lib.write(os.path.join(game, "说明.txt"), "旧".encode())            # different loose
            lib.write(os.path.join(build, "data", "new.dat"), b"n")            # missing entry
            os.remove(os.path.join(build, "data", "c.dat"))                    # extra entry
            lib.write(os.path.join(build, "data", "地图", "b.map"), b"B" * 50)  # different body
            rc, out, _ = run("verify", game, "--against", build)
            self.assertEqual(rc, 1, out)
            for line in ("missing: bin/x.dll", "missing: data/new.dat", "extra: stray.txt",
                         "extra: data/c.dat", "different: 说明.txt", "different: data/地图/b.map",
                         "2 missing, 2 extra, 2 different"):
                self.assertIn(line, out)
            rc, out, _ = run("verify", "--json", game, "--against", build)
            self.assertEqual(rc, 1)
            doc = json.loads(out)
            self.assertFalse(doc["ok"])
            self.assertEqual(doc["missing"], ["bin/x.dll", "data/new.dat"])
            self.assertEqual(doc["extra"], ["data/c.dat", "stray.txt"])
            self.assertEqual(doc["different"], ["data/地图/b.map", "说明.txt"])

    def test_names_match_ignoring_case_and_case_twins_are_faults(self):
        with lib.TempDir() as d:
            build, game = self.make(d)
            # Renamed only in case, loose and in the archive: the same files.
            os.rename(os.path.join(game, "game.exe"), os.path.join(game, "Game.EXE"))
            os.rename(os.path.join(game, "bin"), os.path.join(game, "BIN"))
            os.rename(os.path.join(build, "data", "Tables"), os.path.join(build, "data", "TABLES"))
            os.rename(os.path.join(build, "data", "c.dat"), os.path.join(build, "data", "C.Dat"))
            doc = json.loads(run_ok("verify", "--json", game, "--against", build))
            self.assertEqual((doc["missing"], doc["extra"], doc["different"]), ([], [], []))
            # Two spellings of one name in the game: a fault, whatever their bytes.
            for twin, data in (("game.exe", b"MZ game"), ("bin/X.DLL", b"other")):
                with self.subTest(twin):
                    lib.write(os.path.join(game, twin.replace("bin", "BIN")), data)
                    rc, out, _ = run("verify", game, "--against", build)
                    self.assertEqual(rc, 1, out)
                    self.assertIn("differ only in letter case", out)
                    os.remove(os.path.join(game, twin.replace("bin", "BIN")))

    def test_links_and_pipes_in_the_game_are_faults(self):
        # The updater never opens or writes through these, so the game is not
        # what the build says even when the bytes behind a link would match.
        cases = [
            ("link to an equal file", "game.exe",
             lambda p, d: os.symlink(os.path.join(d, "build", "game.exe"), p), "a link"),
            ("link to a folder", "bin",
             lambda p, d: os.symlink(os.path.join(d, "build", "bin"), p), "a link"),
            ("pipe", "stray.fifo", lambda p, d: os.mkfifo(p), "not a regular file"),
        ]
        for label, name, plant, words in cases:
            with self.subTest(label), lib.TempDir() as d:
                build, game = self.make(d)
                path = os.path.join(game, name)
                if os.path.isdir(path):
                    shutil.rmtree(path)
                elif os.path.exists(path):
                    os.remove(path)
                plant(path, d)
                rc, out, _ = run("verify", game, "--against", build)
                self.assertEqual(rc, 1, out)
                self.assertIn(f"{name}: {words}; the updater never opens", out)


class VerifyDamageTest(unittest.TestCase):
    """Each case: an index and data file with one kind of damage, and the words
    the problem report must contain."""
    CASES = [
        ("body past the end", [(b"a.dat", 0, 3), (b"b.dat", 4, 100)], [], 8, None,
         "b.dat: offset 4 + length 100 + 1 passes the end"),
        ("zero byte past the end", [(b"a.dat", 0, 4)], [], 4, None, "passes the end"),
        ("overlapping bodies", [(b"a.dat", 0, 5), (b"b.dat", 3, 2)], [], 8, None, "overlaps"),
        ("free range over a body", [(b"a.dat", 0, 3)], [(b"gone.dat", 2, 1)], 8, None,
         "overlaps a.dat"),
        ("free range past the end", [(b"a.dat", 0, 3)], [(b"gone.dat", 4, 9)], 8, None,
         "free range 4+9 (gone.dat): passes the end"),
        ("header count", [(b"a.dat", 0, 3)], [], 8, 2,
         "file count is 2 but the tree holds 1"),
        ("no zero byte after a body", [(b"a.dat", 0, 2)], [], 8, None, "is not zero"),
        ("same name twice", [(b"a.dat", 0, 1), (b"A.DAT", 2, 1)], [], 8, None,
         "a second entry of that name"),
    ]

    def test_damage_is_reported(self):
        for label, files, free, size, count, words in self.CASES:
            with self.subTest(label), lib.TempDir() as d:
                root = archive.Folder(b"", [archive.Entry(*f) for f in files])
                lib.write(os.path.join(d, "data.kvh"), index_bytes(
                    root, file_count=count, free=[archive.Entry(*f) for f in free]))
                body = bytearray(size)
                if label == "no zero byte after a body":
                    body[2] = 0x41
                lib.write(os.path.join(d, "data.kvf"), bytes(body))
                rc, out, _ = run("verify", d)
                self.assertEqual(rc, 1, out)
                self.assertIn(words, out)
                self.assertNotIn("OK ", out)

    def test_malformed_indexes(self):
        good = index_bytes(archive.Folder(b"", [archive.Entry(b"a.dat", 0, 1)]))
        cases = [
            ("cut in the root folder", good[:60], "malformed index"),
            ("cut in a name", good[:70], "malformed index"),
            ("name length 0", good[:51] + struct.pack("<I", 0) + good[55:], "malformed index"),
            ("wrong magic", b"KVX" + good[3:], "does not begin with \"KVH\""),
            ("empty file", b"", "malformed index"),
        ]
        for label, index, words in cases:
            with self.subTest(label), lib.TempDir() as d:
                lib.write(os.path.join(d, "data.kvh"), index)
                lib.write(os.path.join(d, "data.kvf"), b"a\0")
                for args in (("verify", d), ("list", os.path.join(d, "data.kvh")),
                             ("extract", os.path.join(d, "data.kvh"),
                              os.path.join(d, "data.kvf"), os.path.join(d, "x"))):
                    rc, out, err = run(*args)
                    self.assertEqual(rc, 1, args)
                    self.assertIn(words, out + err)
                    self.assertIn("data.kvh", out + err)
                self.assertFalse(os.path.exists(os.path.join(d, "x")))


class ExtractSafetyTest(unittest.TestCase):
    CASES = [
        ("dot-dot folder", [archive.Folder(b"..", [archive.Entry(b"evil.dat", 0, 1)])], [],
         "'..' is not a plain name"),
        ("dot-dot file", [], [archive.Entry(b"..", 0, 1)], "is not a plain name"),
        ("separator in a name", [], [archive.Entry(b"a\\..\\..\\evil", 0, 1)],
         "is not a plain name"),
        ("slash in a name", [], [archive.Entry(b"/etc/evil", 0, 1)], "is not a plain name"),
        ("drive in a name", [], [archive.Entry(b"C:evil", 0, 1)], "is not a plain name"),
        ("body outside the data file", [], [archive.Entry(b"a.dat", 1, 50)],
         "lies outside"),
        ("two names equal ignoring case", [],
         [archive.Entry(b"a.dat", 0, 1), archive.Entry(b"A.dat", 0, 1)], "letter case"),
        ("device name", [], [archive.Entry(b"aux.txt", 0, 1)], "is a Windows device name"),
        ("question mark", [], [archive.Entry(b"q?.txt", 0, 1)], "holds '?'"),
        ("trailing dot", [archive.Folder(b"dir.", [archive.Entry(b"a", 0, 1)])], [],
         "ends in a dot or a space"),
        ("every bad entry of the run", [],
         [archive.Entry(b"CON", 0, 1), archive.Entry(b"a|b", 0, 1),
          archive.Entry(b"ok.dat", 0, 1), archive.Entry(b"b.dat", 1, 50)],
         ("CON' is a Windows device name", "a|b' holds '|'", "b.dat: the body", "3 problems")),
    ]

    def test_refused_entries_write_nothing(self):
        for label, folders, files, words in self.CASES:
            with self.subTest(label), lib.TempDir() as d:
                root = archive.Folder(b"", files, folders)
                lib.write(os.path.join(d, "i.kvh"), index_bytes(root))
                lib.write(os.path.join(d, "d.kvf"), b"x\0")
                rc, _, err = run("extract", os.path.join(d, "i.kvh"), os.path.join(d, "d.kvf"),
                                 os.path.join(d, "out", "x"))
                self.assertEqual(rc, 1)
                for w in words if isinstance(words, tuple) else (words,):
                    self.assertIn(w, err)
                self.assertFalse(os.path.exists(os.path.join(d, "out")))
                self.assertFalse(os.path.exists(os.path.join(d, "evil.dat")))

    def test_double_byte_name_with_backslash_trail_byte(self):
        # 癨 is 0xB0 0x5C in GBK: its trail byte is a backslash.
        name = "癨.dat".encode("gbk")
        self.assertEqual(name[1], 0x5C)
        with lib.TempDir() as d:
            root = archive.Folder(b"", [archive.Entry(name, 0, 1)])
            lib.write(os.path.join(d, "i.kvh"), index_bytes(root))
            lib.write(os.path.join(d, "d.kvf"), b"x\0")
            run_ok("extract", os.path.join(d, "i.kvh"), os.path.join(d, "d.kvf"),
                   os.path.join(d, "out"))
            self.assertEqual(lib.tree_files(os.path.join(d, "out")), {"癨.dat": b"x"})

    def test_existing_output_folder_goes_through_the_door(self):
        # What is already in OUT_DIR: a name in another letter case is the file
        # replaced (one file, its spelling kept), and a link is never written
        # through (the file it leads to stays untouched).
        root = archive.Folder(b"", [archive.Entry(b"a.dat", 0, 1)],
                              [archive.Folder(b"sub", [archive.Entry(b"b.dat", 0, 1)])])
        cases = [
            ("case of a file", lambda out, _: lib.write(os.path.join(out, "A.DAT"), b"old"),
             0, {"A.DAT": b"x", "sub/b.dat": b"x"}),
            ("case of a folder", lambda out, _: lib.write(os.path.join(out, "SUB", "B.dat"), b"o"),
             0, {"a.dat": b"x", "SUB/B.dat": b"x"}),
            ("link to a folder outside",
             lambda out, outside: os.symlink(outside, os.path.join(out, "sub")), 1, None),
            # The link itself is what the new file replaces, as in a game folder.
            ("link to a file outside",
             lambda out, outside: os.symlink(os.path.join(outside, "b.dat"),
                                             os.path.join(out, "a.dat")),
             0, {"a.dat": b"x", "sub/b.dat": b"x"}),
        ]
        for label, plant, rc_wanted, tree in cases:
            with self.subTest(label), lib.TempDir() as d:
                lib.write(os.path.join(d, "i.kvh"), index_bytes(root))
                lib.write(os.path.join(d, "d.kvf"), b"x\0")
                out, outside = os.path.join(d, "out"), os.path.join(d, "outside")
                lib.write(os.path.join(outside, "b.dat"), b"keep")
                os.makedirs(out)
                plant(out, outside)
                rc, _, err = run("extract", os.path.join(d, "i.kvh"), os.path.join(d, "d.kvf"),
                                 out)
                self.assertEqual(rc, rc_wanted, err)
                self.assertEqual(lib.tree_files(outside), {"b.dat": b"keep"})
                if tree is not None:
                    self.assertEqual(lib.tree_files(out), tree)


if __name__ == "__main__":
    unittest.main(verbosity=2)
