"""Shared pieces of the publisher's end-to-end tests: running kelvra-pack and
generating game builds. What the tool writes is checked against the file
format with the index codec of kelvra_testing, not against the tool itself."""
import os
import random
import shutil
import subprocess
import tempfile

from kelvra_testing.game_folder import file_differences, tree_files  # noqa: F401 (the tests' own names)

PACK = os.environ.get("KELVRA_PACK", "kelvra-pack")
WINE = None  # (environment, ANSI codec) once use_wine_pack is called


def use_wine_pack(exe, env, codec):
    """From here on run() runs the Windows kelvra-pack.exe under Wine, in the
    prefix and locale of env; codec is Python's name of that locale's ANSI code
    page, in which the tool's messages come."""
    global PACK, WINE
    PACK, WINE = exe, (env, codec)


def windows_path(path):
    """A POSIX path as Wine's Windows programs name it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _decode(data, codec):
    # JSON documents are UTF-8 whatever the code page; messages are ANSI.
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode(codec, "replace")


def run(*args, cwd=None, env=None):
    """Runs kelvra-pack; returns (exit status, stdout, stderr) as text. Under
    Wine, an absolute POSIX path among args is given as its Z: path."""
    args = list(map(str, args))
    if WINE is None:
        p = subprocess.run([PACK, *args], cwd=cwd, env=env, capture_output=True)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    wine_env, codec = WINE
    args = [windows_path(a) if a.startswith("/") else a for a in args]
    p = subprocess.run(["wine", PACK, *args], cwd=cwd, env=env or wine_env, capture_output=True,
                       timeout=600)
    return p.returncode, _decode(p.stdout, codec), _decode(p.stderr, codec)


def run_ok(*args, **kw):
    rc, out, err = run(*args, **kw)
    if rc != 0:
        raise AssertionError(f"kelvra-pack {' '.join(map(str, args))} exited {rc}\n{out}\n{err}")
    return out


def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def rmtree(path):
    shutil.rmtree(path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_builds(base, seed=7):
    """Two builds of a game's data folder and its loose files, written under
    base/old and base/new. Returns a dict of what changed, for the checks."""
    rnd = random.Random(seed)

    def blob(n):
        return rnd.randbytes(n)

    old = {
        "Tables/Goods.dat": blob(3000),
        "Tables/Items.dat": blob(500),
        "Tables/Skills.dat": b"same size, old bytes",
        "Maps/地图一.map": blob(70000),
        "Maps/Sub/empty.bin": b"",
        "Maps/Sub/Deep/x.dat": blob(10),
        "Sound/old_theme.ogg": blob(120000),
        "Sound/Voices/a.wav": blob(2000),
        "Readme.TXT": b"old readme\r\n",
        "unchanged_big.pak": blob(2_100_000),   # more than a few read chunks
        "touched.dat": blob(100),
    }
    new = dict(old)
    new["Tables/Goods.dat"] = blob(3100)                    # grows
    new["Tables/Skills.dat"] = b"same size, new bytes"      # same size, other bytes
    new["Maps/地图一.map"] = blob(60000)                     # shrinks
    del new["Sound/old_theme.ogg"]                          # gone
    del new["Sound/Voices/a.wav"]                           # gone with its folder
    del new["Readme.TXT"]
    new["readme.txt"] = b"new readme\r\n"                   # same path ignoring case
    new["Sound/new_theme.ogg"] = blob(90000)                # new
    new["Fresh/Folder/新文件.dat"] = blob(777)               # new folders
    new["Fresh/zero.dat"] = b""
    for name, data in old.items():
        write(os.path.join(base, "old", "data", name), data, mtime=1_600_000_000)
    for name, data in new.items():
        # touched.dat gets a new time but keeps its bytes: still unchanged.
        write(os.path.join(base, "new", "data", name), data,
              mtime=1_700_000_000 if name == "touched.dat" else 1_600_000_000)
    write(os.path.join(base, "old", "game.exe"), b"MZ old game " + blob(5000))
    write(os.path.join(base, "new", "game.exe"), b"MZ new game " + blob(6000))
    return {"old": old, "new": new}


class TempDir:
    def __enter__(self):
        self.td = tempfile.TemporaryDirectory(prefix="kelvra-publisher-")
        return self.td.name

    def __exit__(self, *exc):
        self.td.cleanup()
