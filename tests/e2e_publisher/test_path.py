"""The publisher's path end to end: two builds of a game -> pack the old one as
the installed game -> diff -> zip -> build -> (sign) -> run the updater on the
old game -> verify -> the game's archive holds exactly the new build's files.

  test_path.py native STUB   the POSIX updater (kelvra-updater --dir GAME)
  test_path.py wine STUB     the Windows updater, signed with Authenticode and
                             run under Wine on the display in DISPLAY (CTest
                             runs it through tests/support/on_wine_lane, which
                             gives it one; by hand, xvfb-run); the game folder is found
                             through the registry of a Wine prefix of its own

Exit status 77 tells CTest the test was skipped (no stub, no Wine, no signer).
"""
import os
import shutil
import subprocess
import sys
import time

import publisher_lib as lib
from kelvra_testing import updater_runs, wine_prefix
from kelvra_testing.version_ini import current_version, write_version_ini
from publisher_lib import run_ok

SKIP = 77
STEPS_BEFORE = 8  # packages 0..7 take versions 1..9; the game is at 9


def log(text):
    print(text, flush=True)


WORK = None  # the work folder, left out of the transcript's paths


def show(args, out):
    def short(text):
        return text.replace(WORK + "/", "") if WORK else text

    log(short("$ kelvra-pack " + " ".join(map(str, args))))
    log(short(out.rstrip()))


def pack(*args):
    out = run_ok(*args)
    show(args, out)
    return out


def make_updater(work, stub):
    """The installed game (the old build at version 9) and the updater for it."""
    builds = lib.make_builds(work)
    old, new, game, upd = (os.path.join(work, n) for n in ("old", "new", "game", "upd"))
    os.makedirs(game)
    shutil.copy(os.path.join(old, "game.exe"), game)
    write_version_ini(game, 9)
    pack("pack", os.path.join(old, "data"), "-o", game, "--version", "9", "--as-game")

    pack("diff", os.path.join(old, "data"), os.path.join(new, "data"), "-o", upd,
         "--version", "10")
    pkgs = []
    for i in range(STEPS_BEFORE):
        # Steps this game has taken already: small packages that must not be applied.
        note = os.path.join(work, f"notes{i}", "notice.txt")
        lib.write(note, f"step {i + 1} -> {i + 2}\r\n".encode())
        pkgs.append(os.path.join(work, f"pkg{i}.zip"))
        run_ok("zip", "-o", pkgs[-1], note)
    pkgs.append(os.path.join(work, "pkg8.zip"))
    pack("zip", "-o", pkgs[-1], os.path.join(new, "game.exe"), os.path.join(upd, "update.kvf"),
         os.path.join(upd, "update.kvh"), os.path.join(upd, "delete.lst"))
    updater = os.path.join(work, "kelvra-updater" + (".exe" if stub.endswith(".exe") else ""))
    pack("build", "--stub", stub, "-o", updater, *pkgs)
    return builds, game, updater


def sign(work, updater):
    """Authenticode with a test certificate made here; returns the signed file."""
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=Kelvra Test Publisher"],
                   check=True, capture_output=True)
    signed = os.path.join(work, "kelvra-updater-signed.exe")
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Kelvra Updater",
                    "-h", "sha256", "-in", updater, "-out", signed], check=True,
                   capture_output=True)
    check = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                           capture_output=True, text=True, errors="replace")
    log(f"$ osslsigncode verify ... -> exit {check.returncode}")
    if "Signature verification: ok" not in check.stdout:
        raise AssertionError("the signature does not verify:\n" + check.stdout + check.stderr)
    return signed


def native_env(game):
    """The POSIX updater's environment for a run on game, with a lock and a
    log of its own beside it (updater_runs.isolated_env)."""
    return updater_runs.isolated_env(
        os.path.join(os.path.dirname(os.path.abspath(game)), "run-" + os.path.basename(game)))


def run_native(updater, game):
    p = subprocess.run([updater, "--dir", game], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300, env=native_env(game))
    log(f"$ {os.path.basename(updater)} --dir game   -> exit {p.returncode}")
    log(p.stdout.decode(errors="replace").rstrip())
    if p.returncode != 0:
        raise AssertionError(p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace"))


def probe_beside(stub):
    """ui_probe.exe of the Windows tree the stub comes from."""
    return os.path.join(os.path.dirname(os.path.abspath(stub)), "ui_probe.exe")


def run_wine(work, updater, game, stub):
    env = wine_prefix.wine_env()
    wine_prefix.prepare(env)
    windows_game = "Z:" + os.path.abspath(game).replace("/", "\\")
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\Tovrek\Kelvra", "/v", "path", "/t",
                    "REG_SZ", "/d", windows_game, "/f"], env=env, check=True, capture_output=True)
    proc = subprocess.Popen(["wine", updater], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    log(f"$ wine {os.path.basename(updater)}   (game folder {windows_game} in the registry)")
    try:
        # The run ends with its completion message box; press it once the
        # version is recorded and the update files are gone.
        deadline = time.time() + 300
        while proc.poll() is None and time.time() < deadline:
            done = (current_version(game) == "10" and
                    not os.path.exists(os.path.join(game, "delete.lst")))
            if done:
                press_ok(env, stub)
            time.sleep(1)
        if proc.poll() is None:
            raise AssertionError("the updater did not end within 300 s; CurrentVersion=" +
                                 str(current_version(game)))
        log(f"  updater ended with exit {proc.returncode}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        wine_prefix.settle(env, 120)


def press_ok(env, stub):
    """OK on the updater's message box, pressed by the Windows tree's probe
    (as the tests under Wine press it), when the box is there."""
    subprocess.run(["wine", probe_beside(stub), "message", "2", "--press"], env=env,
                   capture_output=True, timeout=120)


def check_game(builds, work, game):
    if current_version(game) != "10":
        raise AssertionError(f"CurrentVersion is {current_version(game)}, not 10")
    for gone in ("update.kvh", "update.kvf", "delete.lst"):
        if os.path.exists(os.path.join(game, gone)):
            raise AssertionError(f"{gone} is still in the game folder")
    if lib.read(os.path.join(game, "game.exe")) != lib.read(os.path.join(work, "new",
                                                                        "game.exe")):
        raise AssertionError("game.exe is not the new build's")
    if os.path.exists(os.path.join(game, "notice.txt")):
        raise AssertionError("a package of an earlier step was applied")
    out = pack("verify", game)
    if not out.startswith("OK "):
        raise AssertionError(out)
    pack("list", os.path.join(game, "data.kvh"))
    extracted = os.path.join(work, "extracted")
    pack("extract", os.path.join(game, "data.kvh"), os.path.join(game, "data.kvf"), extracted)
    got = lib.tree_files(extracted)
    want = builds["new"]
    difference = lib.file_differences(got, want)
    if difference:
        raise AssertionError("the archive differs from the new build: " + difference)
    log(f"the game's archive holds exactly the new build's {len(want)} files")


def missing(mode, stub, wine_tools):
    """Why the run cannot happen here ('' when it can)."""
    if not os.path.exists(stub):
        return f"no updater stub at {stub}"
    if mode == "wine" and not os.path.exists(probe_beside(stub)):
        return f"no ui_probe.exe beside {stub}"
    if mode == "wine":
        for tool in wine_tools:
            if shutil.which(tool) is None:
                return f"{tool} is not installed"
        if not os.environ.get("DISPLAY"):
            return "no display (run under xvfb-run)"
    return ""


def main():
    mode, stub = sys.argv[1], sys.argv[2]
    why = missing(mode, stub, ("wine", "wineboot", "osslsigncode", "openssl"))
    if why:
        log("skipped: " + why)
        return SKIP
    global WORK
    with lib.TempDir() as work:
        WORK = work
        builds, game, updater = make_updater(work, stub)
        if mode == "wine":
            updater = sign(work, updater)
        out = pack("inspect", updater)
        if mode == "wine" and "Authenticode signature" not in out:
            raise AssertionError("inspect did not see the signature as trailing data")
        if mode == "wine":
            run_wine(work, updater, game, stub)
        else:
            run_native(updater, game)
        check_game(builds, work, game)
    return 0


if __name__ == "__main__":
    sys.exit(main())
