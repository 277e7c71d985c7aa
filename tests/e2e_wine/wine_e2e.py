#!/usr/bin/env python3
"""The Windows updater under Wine, as its user sees it.

    wine_e2e.py CASE --bin WIN64_BIN --source SOURCE_DIR --work WORK_DIR

CASE `sample` makes the shared fixture under WORK_DIR/sample: the sample game
and its nine packages (kelvra_testing.sample_game with the native kelvra-pack),
the updater built from kelvra-updater.exe with `kelvra-pack build`, a copy of
it with one damaged byte in package 0, and two whose package 4 carries extra
entries: a thousand (so that its extraction lasts long enough to watch the bar
move) and 64 (for the Cancel).
Every other case copies the game into WORK_DIR/CASE, sets the registry value
with `wine reg add`, runs an updater and drives it through ui_probe.exe, which
prints the dialog's controls and the message boxes and presses their buttons.

The Wine prefix is $WINEPREFIX (tests/support/on_wine_lane sets it) or
WIN64_BIN/../../wineprefix, set up by kelvra_testing.wine_prefix (Chinese text
in every window, in the Chinese and the Western locale). Programs run with a
Chinese (PRC) locale, ANSI code page 936, as on the game's systems. Without
$DISPLAY the script runs itself under xvfb-run.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from kelvra_testing import data_archive, sample_game, wine_prefix
from kelvra_testing.game_folder import digest, tree_digests
from kelvra_testing.version_ini import current_version, write_version_ini

CAPTION = "Kelvra Updater"
REG_KEY = r"HKLM\SOFTWARE\Tovrek\Kelvra"
FILLER = "filler%05d.bin"
FILLER_COUNT = 1000  # makes package 4's extraction last a second or more, so the bar moves within it
CANCEL_FILLER_COUNT = 256  # the worker is held for the Cancel: enough that the hold lands inside the step
FILLER_SIZE = 4096
BIG_PACKAGE = 4  # step 5 -> 6, so the dialog shows progress when it is cancelled
PARTS = 1000  # the bar's positions within one step


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_eq(got, want, what):
    if got != want:
        raise Failure("%s: got %r, want %r" % (what, got, want))


# --- environment -----------------------------------------------------------------------------


class Env:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.source = os.path.abspath(args.source)
        self.work = os.path.abspath(args.work)
        self.sample = os.path.join(self.work, "sample")
        self.prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(os.path.dirname(self.bin)),
                                                                   "wineprefix")
        self.pack = find_kelvra_pack(self.source, self.bin)
        self.wine_env = wine_prefix.wine_env(self.prefix)
        self.processes = []

    def exe(self, name):
        return os.path.join(self.bin, name)

    def wine(self, *args, timeout=120, check=True):
        # Output through files, not pipes: a Wine program may start the
        # prefix's background processes (explorer.exe for the desktop), which
        # inherit its handles and would hold a pipe open long after it ended.
        for attempt in (1, 2):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                r = subprocess.run(["wine"] + list(args), env=self.wine_env, stdout=out, stderr=err,
                                   timeout=timeout)
                out.seek(0)
                err.seek(0)
                r.stdout, r.stderr = out.read(), err.read()
            # Now and then Wine cannot lay out a new process and the program
            # never starts (tests/support/on_wine_lane says more): once more.
            if attempt == 1 and r.returncode != 0 and b"failed to map the shared user data" in r.stderr:
                print("wine %s: Wine could not start the process; once more" % args[0], file=sys.stderr)
                continue
            break
        if check and r.returncode != 0:
            raise Failure("wine %s failed (%d): %s" % (" ".join(args), r.returncode,
                                                        r.stderr.decode("utf-8", "replace")[-2000:]))
        return r

    def start(self, *args, output=None):
        """A program left running; its standard output goes to the file output (or nowhere)."""
        sink = open(output, "wb") if output else subprocess.DEVNULL
        p = subprocess.Popen(["wine"] + list(args), env=self.wine_env, stdout=sink, stderr=subprocess.DEVNULL)
        if output:
            sink.close()
        self.processes.append(p)
        return p

    def probe(self, *args, ok=True):
        """ui_probe's answer as a dict of its key=value lines, with 'rc'."""
        # The probe's own waits end first; this only catches a probe that hangs.
        longest = max([a for a in args if isinstance(a, (int, float))], default=0)
        r = self.wine(self.exe("ui_probe.exe"), *[str(a) for a in args], timeout=longest + 120, check=False)
        out = {"rc": r.returncode, "_lines": []}
        for line in r.stdout.decode("utf-8").splitlines():
            key, _, value = line.partition("=")
            out[key] = value
            out["_lines"].append(value)
        if ok and r.returncode != 0:
            raise Failure("ui_probe %s: exit %d, saw %r" % (" ".join(map(str, args)), r.returncode, out))
        return out

    def cleanup(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()


def find_kelvra_pack(source, win64_bin):
    candidates = []
    if os.environ.get("KELVRA_BUILD_ROOT"):
        candidates.append(os.path.join(os.environ["KELVRA_BUILD_ROOT"], "native", "bin", "kelvra-pack"))
    candidates.append(os.path.join(os.path.dirname(os.path.dirname(win64_bin)), "native", "bin", "kelvra-pack"))
    candidates.append(os.path.join(source, "build", "native", "bin", "kelvra-pack"))
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    raise Failure("the native kelvra-pack is not built (looked at %s); ./dev build native" % ", ".join(candidates))


def windows_path(path):
    # Wine's drive Z: is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise Failure("%s failed (%d):\n%s" % (" ".join(cmd), r.returncode, r.stdout))
    return r.stdout


def wait_exit(process, seconds, what):
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not end within %d s" % (what, seconds))


# --- the fixture -----------------------------------------------------------------------------


def package_span(updater, index):
    """Offset and length of package index, from the package table that kelvra-pack wrote."""
    out = run([ENV.pack, "inspect", updater])
    m = re.search(r"^package %d \(.*\): offset (\d+), length (\d+)$" % index, out, re.M)
    if m:
        return int(m.group(1)), int(m.group(2))
    raise Failure("kelvra-pack inspect names no package %d:\n%s" % (index, out))


def case_sample(env):
    shutil.rmtree(env.sample, ignore_errors=True)
    os.makedirs(env.sample)
    print(sample_game.describe(env.sample, sample_game.make(env.pack, env.sample, 1500)))
    packages = [os.path.join(env.sample, "packages", "pkg%d.zip" % i) for i in range(9)]
    stub = env.exe("kelvra-updater.exe")
    updater = os.path.join(env.sample, "updater.exe")
    run([env.pack, "build", "--stub", stub, "-o", updater] + packages)

    # Package 0's first entry with one byte of its compressed data changed.
    damaged = os.path.join(env.sample, "updater-damaged.exe")
    shutil.copyfile(updater, damaged)
    offset, _ = package_span(damaged, 0)
    with open(damaged, "r+b") as f:
        f.seek(offset + 26)
        name_length = int.from_bytes(f.read(2), "little")
        extra_length = int.from_bytes(f.read(2), "little")
        at = offset + 30 + name_length + extra_length + 100
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x55]))

    padded_updater(env, packages, stub, FILLER_COUNT, "updater-big.exe")
    padded_updater(env, packages, stub, CANCEL_FILLER_COUNT, "updater-cancel.exe")
    print("sample ready in", env.sample)


def padded_updater(env, packages, stub, fillers, name):
    """The updater with `fillers` small entries in front of package 4's own:
    each is written, flushed and renamed into place, so they make its
    extraction last."""
    stage = os.path.join(env.sample, "stage-big")
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    with zipfile.ZipFile(packages[BIG_PACKAGE]) as z:
        names = z.namelist()
        z.extractall(stage)
    filler_names = [FILLER % i for i in range(fillers)]
    for filler in filler_names:
        with open(os.path.join(stage, filler), "wb") as f:
            f.write(os.urandom(FILLER_SIZE))
    big_package = os.path.join(env.sample, "pkg%d-%d-fillers.zip" % (BIG_PACKAGE, fillers))
    run([env.pack, "zip", "-o", big_package] + [os.path.join(stage, n) for n in filler_names + names])
    shutil.rmtree(stage)
    padded = list(packages)
    padded[BIG_PACKAGE] = big_package
    run([env.pack, "build", "--stub", stub, "-o", os.path.join(env.sample, name)] + padded)


# --- helpers of the cases --------------------------------------------------------------------


def game_copy(env, case, version=1):
    """A fresh installation at `version` in WORK/case/game."""
    folder = os.path.join(env.work, case)
    shutil.rmtree(folder, ignore_errors=True)
    game = os.path.join(folder, "game")
    if version == 1:
        shutil.copytree(os.path.join(env.sample, "game"), game)
        return game
    build = os.path.join(env.sample, "builds", "v%d" % version)
    os.makedirs(game)
    run([env.pack, "pack", os.path.join(build, "data"), "-o", game, "--version", str(version), "--as-game"])
    for name in os.listdir(os.path.join(build, "loose")):
        shutil.copy2(os.path.join(build, "loose", name), os.path.join(game, name))
    write_version_ini(game, version)
    return game


def set_install_dir(env, game, view="64"):
    clear_install_dir(env)
    env.wine("reg", "add", REG_KEY, "/v", "path", "/t", "REG_SZ", "/d", windows_path(game), "/f", "/reg:" + view)


def clear_install_dir(env, check=False):
    """No game folder in the registry; with check, one left would fail the case
    here rather than as a run that found a game it should not have."""
    for view in ("64", "32"):
        env.wine("reg", "delete", REG_KEY, "/f", "/reg:" + view, check=False)
        if check:
            left = env.wine("reg", "query", REG_KEY, "/reg:" + view, check=False)
            expect(left.returncode != 0, "the registry still names a game folder (view %s): %s" %
                   (view, left.stdout.decode("utf-8", "replace")))


def check_final(env, game):
    problems = sample_game.check(env.pack, env.sample, game)
    expect(not problems, "the installation differs from version 10:\n  " + "\n  ".join(problems))
    expect_eq(current_version(game), "10", "CurrentVersion")
    print("every file and archive entry as version 10 (%s)" % getattr(sample_game.check, "last_summary", "?"))


def expect_message(env, timeout, text, owner, what):
    """Waits for the updater's message box and checks its caption, text and
    owner; returns what the probe saw."""
    box = env.probe("message", timeout)
    expect_eq(box.get("caption"), CAPTION, what + " caption")
    expect_eq(box.get("text"), text, what + " text")
    expect_eq(box.get("owner"), owner, what + " owner")
    return box


def press_ok_and_expect_end(env, updater):
    """Presses OK on the message box over the dialog; the dialog closes and the updater exits 0."""
    env.probe("message", 5, "--press")
    env.probe("gone", 30)
    expect_eq(wait_exit(updater, 30, "the updater"), 0, "exit status")


def finish_with_completion(env, updater, steps, shot=None):
    """The completion message box over the dialog: read both (and take their
    screenshot as the PNG shot), press OK, wait for the end."""
    box = expect_message(env, 600, "完成", "dialog", "completion")
    dialog = env.probe("dialog", 30)
    if shot:
        screenshot([dialog["rect"], box["rect"]], os.path.join(env.screenshots, shot))
    expect_eq(dialog.get("status"), "完成", "status line at completion")
    expect_eq(dialog.get("counter"), "%d/%d" % (steps, steps), "counter at completion")
    expect_eq(dialog.get("progress"), str(steps * PARTS), "progress at completion")
    expect_eq(dialog.get("range"), "0..%d" % (steps * PARTS), "progress range")
    press_ok_and_expect_end(env, updater)


# --- the cases -------------------------------------------------------------------------------


def rect(text):
    left, top, width, height = (int(v) for v in text.split(","))
    return left, top, width, height


def expect_centred(dialog):
    """The template leaves the dialog's place to the program, and it has no
    owner: it opens centred on the screen's work area."""
    left, top, width, height = rect(dialog["rect"])
    area_left, area_top, area_width, area_height = rect(dialog["workarea"])
    expect(width < area_width and height < area_height, "dialog %s larger than the work area %s" %
           (dialog["rect"], dialog["workarea"]))
    for got, low, size, room in ((left, area_left, width, area_width), (top, area_top, height, area_height)):
        expect(abs(got - (low + (room - size) // 2)) <= 1, "dialog at %s, not centred on the work area %s" %
               (dialog["rect"], dialog["workarea"]))


def case_full_update(env):
    game = game_copy(env, "full_update")
    set_install_dir(env, game)
    updater = env.start(os.path.join(env.sample, "updater.exe"))
    dialog = env.probe("dialog", 60)
    expect_eq(dialog.get("cancel"), "取消", "Cancel button text")
    expect_centred(dialog)
    finish_with_completion(env, updater, 9, shot="completion.png")
    check_final(env, game)


def archive_paths(game):
    """The installation's data.kvh and its archive paths as stored (GBK bytes)."""
    index = data_archive.read_index_file(os.path.join(game, "data.kvh"))
    return index, [path for path, _ in data_archive.walk(index.root)]


def locale_case(env, case, lc_all, greeting, shot):
    """The full update, then a deletion list, under the locale lc_all. Archive
    paths are code page 936 whatever the locale: 淺 (0xDC 0x5C) carries a
    backslash as its second byte, and must split as one character in the
    merge and in the deletion list alike."""
    env.wine_env = wine_prefix.wine_env(env.prefix, lc_all)
    said = env.wine("cmd", "/c", "chcp").stdout
    expect(greeting in said, "%s is not in effect: chcp said %r" % (lc_all, said))
    game = game_copy(env, case)
    set_install_dir(env, game)
    updater = env.start(os.path.join(env.sample, "updater.exe"))
    finish_with_completion(env, updater, 9, shot=shot)
    check_final(env, game)

    index, before = archive_paths(game)
    shallow = sorted(p for p in before if "淺".encode("gbk") in p)
    expect(len(shallow) >= 2, "the sample has no two entries under a name with a 0x5C trail byte")
    # Backslashes in one line, slashes in the other (the trail byte stays).
    slashed = shallow[-1].decode("gbk").replace("\\", "/").encode("gbk")
    with open(os.path.join(game, "delete.lst"), "wb") as f:
        f.write(shallow[0] + b"\r\n" + slashed + b"\r\n")
    updater = env.start(os.path.join(env.sample, "updater.exe"))
    expect_message(env, 60, "不需要更新.", "dialog", "no-update after the deletion list")
    press_ok_and_expect_end(env, updater)
    expect(not os.path.exists(os.path.join(game, "delete.lst")), "delete.lst is still there")
    after_index, after = archive_paths(game)
    expect_eq(sorted(after), sorted(set(before) - {shallow[0], shallow[-1]}), "archive paths after the deletion list")
    expect_eq(after_index.file_count, index.file_count - 2, "file count after the deletion list")
    expect_eq([f.name for f in after_index.root.subfolders], [f.name for f in index.root.subfolders],
              "root folders after the deletion list")


def case_locale_western(env):
    locale_case(env, "locale_western", "en_US.UTF-8", b"Active code page", "completion_western.png")


def case_locale_chinese(env):
    # cmd answers in the code page of the locale: 当前代码页 in GBK.
    locale_case(env, "locale_chinese", "zh_CN.UTF-8", "当前代码页".encode("gbk"), "completion_chinese.png")


def case_resume_from_4(env):
    game = game_copy(env, "resume_from_4", version=4)
    # Written to the 32-bit view, as a 32-bit installer does; the 64-bit updater looks there too.
    set_install_dir(env, game, view="32")
    try:
        updater = env.start(os.path.join(env.sample, "updater.exe"))
        finish_with_completion(env, updater, 6)
    finally:
        clear_install_dir(env)
    check_final(env, game)


def run_until_status(env, game, updater_name, code):
    set_install_dir(env, game)
    updater = env.start(os.path.join(env.sample, updater_name))
    dialog = env.probe("wait-status", code, 120)
    # A failure shows no message box; the dialog stays open for the user.
    expect_eq(env.probe("message", 2, ok=False)["rc"], 1, "message box after a failure")
    expect(updater.poll() is None, "the updater ended by itself after a failure")
    return updater, dialog


def case_failure_c10(env):
    game = game_copy(env, "failure_c10")
    write_version_ini(game, 1, check=None)
    before = tree_digests(game)
    updater, dialog = run_until_status(env, game, "updater.exe", "c10")
    expect_eq(dialog.get("status"), "Kelvra没有正常安装.c10", "status line")
    expect_eq(dialog.get("counter"), "", "counter")
    env.probe("close")  # the title bar's close button
    env.probe("gone", 30)
    expect_eq(wait_exit(updater, 30, "the updater"), 0, "exit status")
    expect_eq(tree_digests(game), before, "the installation after c10")


def case_failure_c7(env):
    game = game_copy(env, "failure_c7")
    updater, dialog = run_until_status(env, game, "updater-damaged.exe", "c7")
    expect_eq(dialog.get("status"), "解压缩失败.c7", "status line")
    expect_eq(dialog.get("counter"), "1/9", "counter")
    expect_eq(dialog.get("progress"), "0", "progress")
    expect_eq(current_version(game), "1", "CurrentVersion after c7")
    env.probe("cancel")
    env.probe("gone", 30)
    expect_eq(wait_exit(updater, 30, "the updater"), 0, "exit status")


def case_no_update_needed(env):
    game = game_copy(env, "no_update_needed")
    write_version_ini(game, 10)
    before = tree_digests(game)
    set_install_dir(env, game)
    updater = env.start(os.path.join(env.sample, "updater.exe"))
    expect_message(env, 60, "不需要更新.", "dialog", "no-update")
    dialog = env.probe("dialog", 5)
    expect_eq(dialog.get("status"), "完成", "status line")
    expect_eq(dialog.get("progress"), str(PARTS), "progress (full bar)")
    expect_eq(dialog.get("range"), "0..%d" % PARTS, "progress range")
    press_ok_and_expect_end(env, updater)
    expect_eq(tree_digests(game), before, "the installation")


def start_game_window(env, game):
    # Its output beside the case's game: cases run side by side on two lanes.
    output = os.path.join(os.path.dirname(game), "game_window.out")
    game_window = env.start(env.exe("game_window.exe"), "300", output=output)
    deadline = time.monotonic() + 60
    while True:
        with open(output, "rb") as f:
            if f.read().startswith(b"ready"):
                return game_window
        expect(game_window.poll() is None, "game_window.exe ended")
        expect(time.monotonic() < deadline, "game_window.exe did not open its window")
        time.sleep(0.1)


def expect_refusal(env, updater, text):
    expect_message(env, 60, text, "none", "refusal")
    env.probe("message", 5, "--press")
    expect_eq(wait_exit(updater, 30, "the refused updater"), 0, "exit status")


def case_second_instance(env):
    game = game_copy(env, "second_instance")
    write_version_ini(game, 1, check=None)
    first, _ = run_until_status(env, game, "updater.exe", "c10")  # stays open
    # With the game running as well, the second copy still reports c201 only.
    game_window = start_game_window(env, game)
    second = env.start(os.path.join(env.sample, "updater.exe"))
    expect_refusal(env, second, "正在执行更新.c201")
    game_window.kill()
    game_window.wait()
    dialog = env.probe("dialog", 5)
    expect_eq(dialog.get("status"), "Kelvra没有正常安装.c10", "the first updater's status line")
    expect(first.poll() is None, "the first updater was disturbed")
    env.probe("cancel")
    expect_eq(wait_exit(first, 30, "the first updater"), 0, "exit status")
    # Once the first has gone, an updater runs again.
    third = env.start(os.path.join(env.sample, "updater.exe"))
    env.probe("wait-status", "c10", 60)
    env.probe("close")
    expect_eq(wait_exit(third, 30, "the third updater"), 0, "exit status")


def case_game_running(env):
    game = game_copy(env, "game_running")
    before = tree_digests(game)
    set_install_dir(env, game)
    game_window = start_game_window(env, game)
    try:
        updater = env.start(os.path.join(env.sample, "updater.exe"))
        expect_refusal(env, updater, "游戏正在运行中.请结束游戏后重试.c202")
        expect_eq(env.probe("dialog", 1, ok=False)["rc"], 1, "a dialog of the refused updater")
    finally:
        game_window.kill()
        game_window.wait()
    expect_eq(tree_digests(game), before, "the installation")


def screenshot(rects, path):
    """The part of the virtual screen that holds the windows at rects (the
    probe's rect= values) as a PNG."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    boxes = [rect(r) for r in rects]
    margin = 8
    left = max(min(b[0] for b in boxes) - margin, 0)
    top = max(min(b[1] for b in boxes) - margin, 0)
    right = max(b[0] + b[2] for b in boxes) + margin
    bottom = max(b[1] + b[3] for b in boxes) + margin
    run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage",
         path])
    print("screenshot:", path)


def case_cancel_and_rerun(env):
    game = game_copy(env, "cancel_and_rerun")
    set_install_dir(env, game)
    updater_path = os.path.join(env.sample, "updater-cancel.exe")
    updater = env.start(updater_path)
    step = BIG_PACKAGE + 1
    # The counter moves to the step just before its package is extracted; the
    # worker is held there, so the Cancel lands in that step's extraction
    # however fast the disk is. The probe reads the dialog once the worker is
    # held.
    dialog = env.probe("wait-counter", "%d/9" % step, 300, "--freeze")
    expect_eq(dialog.get("counter"), "%d/9" % step, "counter while held")
    expect_eq(dialog.get("status"), "正在更新文件...", "status line while updating")
    # The worker is held at its first report of the step, after its first
    # entry: the bar stands within the step, short of its end.
    progress = int(dialog.get("progress"))
    expect((step - 1) * PARTS <= progress < step * PARTS, "progress while updating: %d" % progress)
    screenshot([dialog["rect"]], os.path.join(env.screenshots, "dialog.png"))
    # Returns once the dialog has taken the Cancel in (it then waits for the
    # worker); fails when the dialog has closed under the held worker.
    env.probe("cancel", "--held")
    expect(updater.poll() is None, "the updater ended while its worker was held")
    released = time.monotonic()
    env.probe("thaw")
    env.probe("gone", 60)
    expect_eq(wait_exit(updater, 60, "the cancelled updater"), 0, "exit status")
    closed_after = time.monotonic() - released
    expect_eq(current_version(game), str(step), "CurrentVersion after the cancel")
    extracted = fillers_in(game)
    expect(extracted < CANCEL_FILLER_COUNT, "the extraction went on to its end after the cancel")
    print("worker released to closed dialog: %.1f s, %d of %d entries of package %d written" %
          (closed_after, extracted, CANCEL_FILLER_COUNT, BIG_PACKAGE))

    started = time.monotonic()
    updater = env.start(updater_path)
    finish_with_completion(env, updater, 9 - step + 1)
    print("second run, steps %d to 9: %.1f s" % (step, time.monotonic() - started))
    expect_eq(fillers_in(game), CANCEL_FILLER_COUNT, "extra entries after the second run")
    for i in range(CANCEL_FILLER_COUNT):
        os.unlink(os.path.join(game, FILLER % i))  # not part of the sample's version 10
    check_final(env, game)


def case_progress_within_step(env):
    """The bar moves while the long step extracts, and stands at the step's
    boundary when the counter moves on."""
    game = game_copy(env, "progress_within_step")
    set_install_dir(env, game)
    updater = env.start(os.path.join(env.sample, "updater-big.exe"))
    step = BIG_PACKAGE + 1
    env.probe("wait-counter", "%d/9" % step, 300)
    low, high = (step - 1) * PARTS, step * PARTS
    # Ten looks a second for three seconds: the step lasts longer than that
    # under Wine (each entry is written, flushed and renamed), and the bar
    # moves between looks.
    out = env.probe("samples", 30, 100)
    samples = [line.split(",") for line in out_lines(out)]
    within = [int(pos) for counter, pos, _ in samples if counter == "%d/9" % step and low < int(pos) < high]
    print("bar within step %d: %s" % (step, within))
    expect_eq(samples[0][2], str(9 * PARTS), "range while updating")
    expect(len(within) >= 2 and within[-1] > within[0],
           "the bar did not move within step %d: samples %r" % (step, samples))
    dialog = env.probe("dialog", 5)
    if dialog.get("counter") == "%d/9" % step:
        screenshot([dialog["rect"]], os.path.join(env.screenshots, "progress_mid_step.png"))
    # When the counter moves on, the bar has reached the end of the step before
    # and not passed the end of the new one. The probe polls, so the new step's
    # first reports may be in already, and a short step may pass between two
    # looks: whichever step the counter reads then, the bar stands inside it.
    # That the bar stands exactly at the boundary when the step ends is the
    # run's own test (ProgressMovesWithinEachStepAndStopsShortOfItsEnd).
    dialog = env.probe("wait-counter", "%d/9" % (step + 1), 300, "--or-later")
    progress = int(dialog.get("progress", "-1"))
    now = int(dialog.get("counter", "0/9").split("/")[0])
    expect(now > step and (now - 1) * PARTS <= progress <= now * PARTS,
           "bar when the counter reads %d/9: %d, want %d up to %d" % (now, progress, (now - 1) * PARTS,
                                                                     now * PARTS))
    finish_with_completion(env, updater, 9)
    for i in range(FILLER_COUNT):
        os.unlink(os.path.join(game, FILLER % i))  # not part of the sample's version 10
    check_final(env, game)


def out_lines(probe_answer):
    """The sample lines of a `samples` probe, which all share the key 'sample'."""
    return probe_answer["_lines"]


def fillers_in(game):
    return sum(1 for name in os.listdir(game) if name.startswith("filler"))


def case_browse_choose(env):
    game = game_copy(env, "browse_choose")
    clear_install_dir(env, check=True)
    updater = env.start(os.path.join(env.sample, "updater.exe"))
    box = env.probe("message", 60)
    expect_eq(box.get("text"), "Kelvra没有正常安装. 浏览", "registry failure text")
    expect(box.get("caption") not in ("", CAPTION), "the registry failure box has the system's default caption, "
                                                     "got %r" % box.get("caption"))
    expect_eq(box.get("owner"), "dialog", "owner")
    env.probe("message", 5, "--press")
    browser = env.probe("browser", 60, "--choose", windows_path(game))
    expect_eq(browser.get("owner"), "dialog", "folder browser owner")
    finish_with_completion(env, updater, 9)
    check_final(env, game)


def case_browse_cancel(env):
    game_copy(env, "browse_cancel")
    clear_install_dir(env, check=True)
    updater = env.start(os.path.join(env.sample, "updater.exe"))
    env.probe("message", 60, "--press")
    env.probe("browser", 60, "--cancel")
    dialog = env.probe("wait-status", "c10", 60)
    expect_eq(dialog.get("status"), "Kelvra没有正常安装.c10", "status line")
    env.probe("close")
    expect_eq(wait_exit(updater, 30, "the updater"), 0, "exit status")


def case_dialog_under_load(env):
    """Cancel, Close, Enter on the focused Cancel button and Escape while the
    worker floods the dialog with sent messages."""
    for how in (["cancel"], ["close"], ["key", "return"], ["key", "escape"]):
        updater = env.start(env.exe("kelvra-updater-fake.exe"))
        env.probe("wait-progress", 2, 60)
        env.probe(*how)
        env.probe("gone", 30)
        expect_eq(wait_exit(updater, 30, "the stand-in updater (%s)" % how), 0, "exit status")


def start_holder(env, game, *release):
    """hold_file.exe holding the game's game.exe (the first file the updater replaces)."""
    # Its output beside the case's game: cases run side by side on two lanes.
    output = os.path.join(os.path.dirname(game), "hold_file.out")
    holder = env.start(env.exe("hold_file.exe"), windows_path(os.path.join(game, "game.exe")), *release,
                       output=output)
    deadline = time.monotonic() + 60
    while True:
        with open(output, "rb") as f:
            if f.read().startswith(b"held"):
                return holder, output
        expect(holder.poll() is None, "hold_file.exe ended")
        expect(time.monotonic() < deadline, "hold_file.exe did not open game.exe")
        time.sleep(0.05)


def case_held_file_released(env):
    # Released half a second after the updater began to write its replacement:
    # the replacement waits for it instead of failing.
    game = game_copy(env, "held_file_released")
    holder, output = start_holder(env, game, "500")
    set_install_dir(env, game)
    updater = env.start(os.path.join(env.sample, "updater.exe"))
    finish_with_completion(env, updater, 9)
    expect_eq(wait_exit(holder, 30, "hold_file.exe"), 0, "hold_file.exe's exit status")
    with open(output, "rb") as f:
        expect(b"released" in f.read(), "hold_file.exe never saw the replacement begin")
    check_final(env, game)


def run_log(env):
    """The updater's log in the prefix: %LOCALAPPDATA%\\Kelvra\\update.log."""
    found = glob.glob(os.path.join(env.prefix, "drive_c", "users", "*", "AppData", "Local", "Kelvra",
                                   "update.log"))
    expect(len(found) == 1, "one update.log in the prefix, found %r" % found)
    with open(found[0], "rb") as f:
        return f.read().decode("utf-8")


def case_held_file_kept(env):
    # Held for good: after its bounded wait (30 s) the step fails as a failed
    # extraction, with the old file intact and nothing left beside it; the log
    # names the file and the system's reason.
    game = game_copy(env, "held_file_kept")
    old_exe = digest(os.path.join(game, "game.exe"))
    holder, _ = start_holder(env, game)
    try:
        updater, dialog = run_until_status(env, game, "updater.exe", "c7")
        expect_eq(dialog.get("status"), "解压缩失败.c7", "status line")
        expect_eq(dialog.get("counter"), "1/9", "counter")
    finally:
        holder.kill()
        holder.wait()
    log = run_log(env).split("updater ")[-1]
    expect("failed (c7): " in log and "game.exe" in log, "the log's failure line: %r" % log)
    expect_eq(digest(os.path.join(game, "game.exe")), old_exe, "game.exe after c7")
    expect_eq(current_version(game), "1", "CurrentVersion after c7")
    leftovers = [n for n in os.listdir(game) if n.endswith(".tmp")]
    expect_eq(leftovers, [], "temporary files left")
    env.probe("cancel")
    env.probe("gone", 30)
    expect_eq(wait_exit(updater, 30, "the updater"), 0, "exit status")


def case_held_file_cancel(env):
    # Cancel while the updater waits for a file held for good: the wait ends
    # at its next pause, long before its budget, and the step is not recorded.
    game = game_copy(env, "held_file_cancel")
    old_exe = digest(os.path.join(game, "game.exe"))
    holder, _ = start_holder(env, game)
    try:
        set_install_dir(env, game)
        updater = env.start(os.path.join(env.sample, "updater.exe"))
        env.probe("wait-counter", "1/9", 60)
        time.sleep(2)  # inside the wait for game.exe
        env.probe("cancel")
        env.probe("gone", 10)
        expect_eq(wait_exit(updater, 10, "the updater"), 0, "exit status")
    finally:
        holder.kill()
        holder.wait()
    expect_eq(digest(os.path.join(game, "game.exe")), old_exe, "game.exe after the cancel")
    expect_eq(current_version(game), "1", "CurrentVersion after the cancel")
    expect("cancelled at version 1" in run_log(env).split("updater ")[-1], "the log's last line")


def case_door_western(env):
    """One step under a Western code page (1252) into a folder that holds the
    names as the player has them: a Chinese file name (the package's names are
    code page 936 on every Windows), a folder and file in other letter case
    (replaced, spelling kept), and a file whose full path is 259 characters
    (its temporary name passes MAX_PATH)."""
    env.wine_env = wine_prefix.wine_env(env.prefix, "en_US.UTF-8")
    folder = os.path.join(env.work, "door_western")
    shutil.rmtree(folder, ignore_errors=True)
    game = os.path.join(folder, "game")
    os.makedirs(os.path.join(game, "bin"))
    os.makedirs(os.path.join(game, "long"))
    long_name = "n" * (259 - len(windows_path(game) + "\\long\\") - 4) + ".dat"
    expect_eq(len(windows_path(os.path.join(game, "long", long_name))), 259, "the long path's length")
    old = {"说明.txt": b"old notes", os.path.join("bin", "game.exe"): b"old game",
           os.path.join("long", long_name): b"old long"}
    for name, data in old.items():
        with open(os.path.join(game, name), "wb") as f:
            f.write(data)
    write_version_ini(game, 9)

    stage = os.path.join(folder, "stage")
    new = {"说明.txt": b"new notes", os.path.join("Bin", "Game.exe"): b"new game",
           os.path.join("long", long_name): b"new long"}
    for name, data in new.items():
        os.makedirs(os.path.dirname(os.path.join(stage, name)), exist_ok=True)
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
    with open(os.path.join(stage, "pad.txt"), "wb") as f:
        f.write(b"pad")
    pad = os.path.join(folder, "pad.zip")
    run([env.pack, "zip", "-o", pad, os.path.join(stage, "pad.txt")])
    last = os.path.join(folder, "pkg8.zip")
    run([env.pack, "zip", "-o", last, "-C", stage] + [os.path.join(stage, n) for n in new])
    updater = os.path.join(folder, "updater.exe")
    run([env.pack, "build", "--unchecked", "--stub", env.exe("kelvra-updater.exe"), "-o", updater] +
        [pad] * 8 + [last])

    set_install_dir(env, game)
    process = env.start(updater)
    finish_with_completion(env, process, 1)
    names = sorted(os.path.relpath(os.path.join(d, n), game)
                   for d, _, files in os.walk(game) for n in files)
    expect_eq(names, sorted(["Version.ini", "KelvraUpdate.lock", "说明.txt", os.path.join("bin", "game.exe"),
                             os.path.join("long", long_name)]), "the files after the step")
    for name, data in [("说明.txt", b"new notes"), (os.path.join("bin", "game.exe"), b"new game"),
                       (os.path.join("long", long_name), b"new long")]:
        with open(os.path.join(game, name), "rb") as f:
            expect_eq(f.read(), data, name)


def case_self_update(env):
    """The updater lives in the game folder and the last package brings a new
    updater under its own name: the running program is put aside, the new
    file takes its place, the step completes, and the next run (the new
    updater) removes what was put aside."""
    folder = os.path.join(env.work, "self_update")
    shutil.rmtree(folder, ignore_errors=True)
    game = os.path.join(folder, "game")
    stage = os.path.join(folder, "stage")
    os.makedirs(game)
    os.makedirs(stage)
    write_version_ini(game, 9)
    stub = env.exe("kelvra-updater.exe")
    shutil.copyfile(stub, os.path.join(stage, "KelvraUpdater.exe"))
    with open(os.path.join(stage, "pad.txt"), "wb") as f:
        f.write(b"pad")
    pad = os.path.join(folder, "pad.zip")
    run([env.pack, "zip", "-o", pad, os.path.join(stage, "pad.txt")])
    last = os.path.join(folder, "pkg8.zip")
    run([env.pack, "zip", "-o", last, os.path.join(stage, "KelvraUpdater.exe")])
    updater = os.path.join(game, "KelvraUpdater.exe")
    run([env.pack, "build", "--unchecked", "--stub", stub, "-o", updater] + [pad] * 8 + [last])

    set_install_dir(env, game)
    finish_with_completion(env, env.start(updater), 1)
    with open(updater, "rb") as f, open(stub, "rb") as g:
        expect(f.read() == g.read(), "the updater in the game folder is not the new one")
    # The new updater (a stub without packages) finds the game current and
    # removes the old program that was put aside.
    process = env.start(updater)
    expect_message(env, 60, "不需要更新.", "dialog", "the new updater's run")
    press_ok_and_expect_end(env, process)
    expect_eq(sorted(os.listdir(game)), ["KelvraUpdate.lock", "KelvraUpdater.exe", "Version.ini"],
              "the game folder after the new updater's run")


CASES = {
    "sample": case_sample,
    "full_update": case_full_update,
    "locale_western": case_locale_western,
    "locale_chinese": case_locale_chinese,
    "resume_from_4": case_resume_from_4,
    "failure_c10": case_failure_c10,
    "failure_c7": case_failure_c7,
    "no_update_needed": case_no_update_needed,
    "second_instance": case_second_instance,
    "game_running": case_game_running,
    "cancel_and_rerun": case_cancel_and_rerun,
    "progress_within_step": case_progress_within_step,
    "browse_choose": case_browse_choose,
    "browse_cancel": case_browse_cancel,
    "dialog_under_load": case_dialog_under_load,
    "held_file_released": case_held_file_released,
    "held_file_kept": case_held_file_kept,
    "held_file_cancel": case_held_file_cancel,
    "door_western": case_door_western,
    "self_update": case_self_update,
}

ENV = None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--bin", required=True, help="the Windows tree's bin folder")
    ap.add_argument("--source", required=True, help="the source folder")
    ap.add_argument("--work", required=True, help="the folder for the sample and the cases")
    ap.add_argument("--screenshots", help="where the dialog's screenshot goes")
    args = ap.parse_args()

    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable] + sys.argv)

    global ENV
    ENV = env = Env(args)
    env.screenshots = os.path.abspath(args.screenshots or os.path.join(env.work, "screenshots"))
    if args.case != "sample" and not os.path.exists(os.path.join(env.sample, "updater.exe")):
        print("the sample is missing; run the case 'sample' first", file=sys.stderr)
        return 1
    try:
        wine_prefix.prepare(env.wine_env)
        # A case has the prefix to itself: a dialog or message box still open
        # would be taken for this case's own.
        if args.case != "sample" and env.probe("gone", 5, ok=False)["rc"] != 0:
            raise Failure("an updater window of an earlier run is still open in " + env.prefix)
        CASES[args.case](env)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAILED:", e, file=sys.stderr)
        return 1
    finally:
        env.cleanup()
    print("passed:", args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
