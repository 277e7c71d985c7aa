"""kelvra-pack.exe under Wine with paths outside ASCII, as release engineers'
Windows machines give them, under a Chinese locale (ANSI code page 936) and a
Western one (1252). The tool reads its command line and every folder wide,
so any name works end to end on either, never as a look-alike letter's file;
messages show what the code page cannot as escapes. Only a name the
packages' code page (936) cannot hold is refused, one problem per name.

  test_winpaths.py PACK_EXE

Exit status 77 tells CTest the test was skipped (no kelvra-pack.exe, no Wine).
"""
import os
import re
import shutil
import subprocess
import sys
import zipfile

import publisher_lib as lib
import test_path
from kelvra_testing import wine_prefix

SKIP = 77
CHINESE, WESTERN = ("zh_CN.UTF-8", "gbk"), ("en_US.UTF-8", "cp1252")
FIVE = ("가", "나", "다", "라", "마")


def make(work):
    """The folders the rows use, under work."""
    lib.write(os.path.join(work, "资源", "数据", "地图", "一号.map"), b"map one" * 100)
    lib.write(os.path.join(work, "资源", "数据", "a.txt"), b"plain")
    lib.write(os.path.join(work, "Café", "data", "x.dat"), b"cafe data")
    lib.write(os.path.join(work, "ascii", "data", "地图.map"), b"chinese name inside")
    lib.write(os.path.join(work, "ascii", "data", "b.txt"), b"b")
    # A letter 1252 lacks beside the letter Windows' best fit makes of it.
    lib.write(os.path.join(work, "ā", "data", "right.dat"), b"the folder asked for")
    lib.write(os.path.join(work, "a", "data", "wrong.dat"), b"a look-alike folder")
    lib.write(os.path.join(work, "한국", "x.dat"), b"hangul")
    lib.write(os.path.join(work, "zip", "插件", "x.dll"), b"MZ plugin")
    # Five folders whose names code page 936 cannot hold, each with a file.
    for name in FIVE:
        lib.write(os.path.join(work, "five", "data", name, "x.dat"), name.encode("utf-8"))
    # Ten builds for release; build 5's x.dat is held by another program.
    for k in range(1, 11):
        lib.write(os.path.join(work, "builds", f"b{k}", "game.exe"), b"MZ %d" % k)
        lib.write(os.path.join(work, "builds", f"b{k}", "data", "x.dat"), b"x" * (100 + k))


def packs_and_extracts(folder, out, extracted):
    """pack FOLDER -o OUT, then extract OUT to EXTRACTED: the same files."""
    def check(work):
        out_dir = os.path.join(work, out)
        lib.run_ok("pack", os.path.join(work, folder), "-o", out_dir, "--version", "2")
        lib.run_ok("extract", os.path.join(out_dir, "update.kvh"),
                   os.path.join(out_dir, "update.kvf"), os.path.join(work, extracted))
        want = lib.tree_files(os.path.join(work, folder))
        difference = lib.file_differences(lib.tree_files(os.path.join(work, extracted)), want)
        if difference:
            raise AssertionError(difference)
    return check


def zips_relative(work):
    """zip -C BASE keeps the Chinese folder in the entry's name (GBK bytes)."""
    base = os.path.join(work, "zip")
    package = os.path.join(work, "包", "pkg.zip")
    lib.run_ok("zip", "-o", package, "-C", base, os.path.join(base, "插件", "x.dll"))
    with zipfile.ZipFile(package) as z:
        names = [i.orig_filename.encode("cp437").decode("gbk") for i in z.infolist()]
        if names != ["插件\\x.dll"] or z.read(z.infolist()[0]) != b"MZ plugin":
            raise AssertionError(names)


def escaped(text):
    """How messages show characters the code page lacks."""
    return "".join(f"\\u{{{ord(c):04X}}}" if ord(c) > 0xFF else c for c in text)


def each_name_once(work):
    """Five folders whose names code page 936 lacks are five problems, each
    named apart (escaped: 1252 cannot show them either), with one separator
    throughout."""
    rc, _, err = lib.run("pack", os.path.join(work, "five", "data"), "-o",
                         os.path.join(work, "out-five"), "--version", "2")
    if rc != 1 or "5 problems" not in err:
        raise AssertionError(f"exit {rc}:\n{err}")
    for name in FIVE:
        if "\n  " + escaped(name) + ": " not in err:
            raise AssertionError(f"{escaped(name)} not named in:\n{err}")
    if "/" in err:
        raise AssertionError(f"a '/' among Windows paths:\n{err}")


def held_file_named_first(work):
    """release names a file another program holds before it deflates anything."""
    bin_folder = os.path.dirname(lib.PACK)
    held = os.path.join(work, "builds", "b5", "data", "x.dat")
    env = lib.WINE[0]
    holder = subprocess.Popen(["wine", os.path.join(bin_folder, "hold_file.exe"),
                               lib.windows_path(held)], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        if holder.stdout.readline().strip() != b"held":
            raise AssertionError("hold_file.exe did not hold the file")
        rc, out, err = lib.run("release", "--stub", os.path.join(bin_folder, "kelvra-updater.exe"),
                               "-o", os.path.join(work, "out-held"),
                               *[os.path.join(work, "builds", f"b{k}") for k in range(1, 11)])
    finally:
        holder.kill()
        holder.wait()
    if rc != 1 or "build 5: " + lib.windows_path(held) + ": cannot be read" not in err:
        raise AssertionError(f"exit {rc}:\n{out}{err}")
    if re.search(r"\): \d+ entr(y|ies), ", out + err):
        raise AssertionError(f"a package was made first:\n{out}{err}")


# (locale, what, command or check, exit status, texts stderr must hold, output that
# must not appear). "argument 2" is the first after the command's name.
ROWS = [
    (CHINESE, "Chinese folders: pack, then extract into a Chinese folder",
     packs_and_extracts(os.path.join("资源", "数据"), "输出", "解开"), 0, [], None),
    (CHINESE, "zip -C with a Chinese folder", zips_relative, 0, [], None),
    (CHINESE, "a Korean folder name, which code page 936 lacks: pack, then extract",
     packs_and_extracts("한국", "out-ko", "ko-out"), 0, [], None),
    (WESTERN, "a folder named in Latin-1: pack, then extract",
     packs_and_extracts(os.path.join("Café", "data"), "Café-pack", "Café-out"), 0, [], None),
    (WESTERN, "Chinese folders on a Western Windows: pack, then extract",
     packs_and_extracts(os.path.join("资源", "数据"), "out-zh", "zh-out"), 0, [], None),
    (WESTERN, "a Chinese file name inside the folder",
     packs_and_extracts(os.path.join("ascii", "data"), "out-inner", "inner-out"), 0, [], None),
    (WESTERN, "a letter 1252 lacks beside its look-alike's folder: the folder asked for",
     packs_and_extracts(os.path.join("ā", "data"), "out-fit", "fit-out"), 0, [], None),
    (WESTERN, "five names code page 936 lacks, each its own problem", each_name_once, 0, [], None),
    (CHINESE, "a file another program holds", held_file_named_first, 0, [], None),
]


def run_row(work, row):
    (locale, codec), what, action, status, texts, absent = row
    lib.use_wine_pack(lib.PACK, wine_prefix.wine_env(locale=locale), codec)
    if callable(action):
        action(work)
        return
    args = [a.replace("{w}", work) for a in action]
    rc, out, err = lib.run(*args)
    if rc != status or not all(t in err for t in texts):
        raise AssertionError(f"exit {rc}, wanted {status} and {texts} in:\n{out}{err}")
    if absent and os.path.exists(os.path.join(work, absent)):
        raise AssertionError(f"{absent} was written")


def main():
    exe = sys.argv[1]
    if not os.path.exists(exe):
        print(f"skipped: no kelvra-pack.exe at {exe}")
        return SKIP
    if shutil.which("wine") is None or shutil.which("wineboot") is None:
        print("skipped: Wine is not installed")
        return SKIP
    failed = []
    with lib.TempDir() as work:
        env = wine_prefix.wine_env()
        wine_prefix.prepare(env)
        lib.use_wine_pack(exe, env, CHINESE[1])
        make(work)
        for row in ROWS:
            try:
                run_row(work, row)
                print(f"ok   {row[0][0]}: {row[1]}", flush=True)
            except AssertionError as e:
                failed.append(row[1])
                print(f"FAIL {row[0][0]}: {row[1]}: {e}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
