"""The one Wine set-up of the tests, the demo and the bench: the environment a
Windows program runs in, and the prefix made and given the settings a player's
Windows has.

    python3 -m kelvra_testing.wine_prefix prepare PREFIX

makes PREFIX when it is missing and gives it the settings (scripts/wine_setup.sh
calls this for the shell side).

What a prefix gets, beyond Wine's own defaults:
- Chinese text in every window, in the Chinese and in a Western locale alike.
  Every system font of a prefix (captions, message boxes, menus) is
  "MS Shell Dlg", which Wine maps per ANSI code page: to SimSun under code page
  936, as Chinese Windows does, and to a Latin font under a Western one. SimSun
  is not here, so a face of that name is made from WenQuanYi Micro Hei (Wine's
  font replacements); the Latin UI fonts get WenQuanYi as a linked font
  (FontLink\\SystemLink), which is how Western Windows draws Chinese text in
  Tahoma or Microsoft Sans Serif. "MS Shell Dlg 2", the dialog's font, is
  Tahoma with that link, as on Windows.
- The caption buttons: Wine draws them with Marlett but does not look in its
  own font folder for it (the close box came out as the letter "r"); a copy in
  the prefix's Fonts folder is found.
- The window frames: no window manager runs on the virtual displays, so Wine
  draws caption and frame itself.
- No window waits for a window manager: Wine hides a window it takes as
  managed by waiting for the manager to withdraw it, up to 2 s, and none ever
  does here. Every message box and every program's end paid that wait: a
  one-step update under the bench took 4.5 s instead of 0.7 s, and the
  updater's own work drowned in it. Unmanaged windows are hidden at once.
"""

import os
import shutil
import subprocess
import sys
import tempfile

CHINESE_LOCALE = "zh_CN.UTF-8"
CJK_FONT = "WenQuanYi Micro Hei"
CJK_FONT_FILE = "wqy-microhei.ttc"  # Debian's fonts-wqy-microhei
MARLETT = "/usr/share/wine/fonts/marlett.ttf"  # Debian's fonts-wine
# The Latin fonts Wine draws its windows in under a Western code page.
LINKED_UI_FONTS = ("Tahoma", "Microsoft Sans Serif", "MS Sans Serif")

# Written into the prefix once its settings are in: a prefix made with other
# settings gets these on its next use.
SETTINGS_REVISION = ("kelvra prefix settings 3: SimSun from WenQuanYi, Latin UI fonts linked to it, Marlett, frames, "
                     "unmanaged windows")


def _multi_string(*items):
    """A REG_MULTI_SZ value in regedit's REGEDIT4 notation."""
    data = b"".join(i.encode("ascii") + b"\0" for i in items) + b"\0"
    return "hex(7):" + ",".join("%02x" % b for b in data)


def _settings_reg():
    link = _multi_string("%s,%s" % (CJK_FONT_FILE, CJK_FONT))
    lines = ["REGEDIT4", "",
             r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]",
             '"SimSun"="%s"' % CJK_FONT,
             '"NSimSun"="%s"' % CJK_FONT, "",
             r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]",
             '"MS Shell Dlg 2"="Tahoma"', "",
             r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]"]
    lines += ['"%s"=%s' % (font, link) for font in LINKED_UI_FONTS]
    lines += ["", r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]", '"Decorated"="N"', '"Managed"="N"', ""]
    return "\r\n".join(lines)


def locale_folder(prefix, name=CHINESE_LOCALE):
    """A folder for LOCPATH that holds the UTF-8 locale name, or None when the
    system has it. Wine takes its Windows locale from LC_ALL's name, but its
    Unix side names files in the charset glibc gives it: without the locale
    that is ASCII, and every Chinese file name a program creates fails with
    "not found". A machine where it is not generated gets one of its own, made
    once beside the Wine prefix."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    language = name.split(".")[0]
    if any(n.lower().replace("-", "") == language.lower() + ".utf8" for n in listed):
        return None
    folder = os.path.join(os.path.dirname(os.path.abspath(prefix)), "locales")
    made = os.path.join(folder, name)
    if not os.path.exists(os.path.join(made, "LC_CTYPE")):
        os.makedirs(folder, exist_ok=True)
        # Made aside and renamed: lanes are prepared side by side.
        scratch = tempfile.mkdtemp(dir=folder)
        p = subprocess.run(["localedef", "-i", language, "-f", "UTF-8", os.path.join(scratch, name)],
                           capture_output=True, text=True)
        try:
            os.rename(os.path.join(scratch, name), made)
        except OSError:
            pass  # another lane's copy is in place
        shutil.rmtree(scratch, ignore_errors=True)
        if not os.path.exists(os.path.join(made, "LC_CTYPE")):
            raise RuntimeError("cannot make the %s locale (Debian's locales package): %s%s" %
                               (name, p.stdout, p.stderr))
    return folder


def wine_env(prefix=None, locale=CHINESE_LOCALE, base=None):
    """The environment of a Windows program on prefix (default $WINEPREFIX),
    under the locale given: the Chinese one unless told, as on the game's
    systems (ANSI code page 936)."""
    env = dict(os.environ if base is None else base)
    env["WINEPREFIX"] = os.path.abspath(prefix or env["WINEPREFIX"])
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env["LC_ALL"] = locale
    folder = locale_folder(env["WINEPREFIX"], locale)
    if folder is not None:
        env["LOCPATH"] = folder
    return env


def settle(env, timeout=600):
    """Waits until the Wine programs of env's prefix have ended. A wine server
    that `./dev test` keeps up for the whole run (KELVRA_WINESERVER_KEPT) never
    ends by itself; there the end of the program that was waited for is enough."""
    if env.get("KELVRA_WINESERVER_KEPT"):
        return
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=timeout)


def install_marlett(prefix):
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    target = os.path.join(fonts, "marlett.ttf")
    if not os.path.exists(target):
        os.makedirs(fonts, exist_ok=True)
        shutil.copyfile(MARLETT, target + ".part")
        os.replace(target + ".part", target)


def _run(args, env, timeout):
    """A Wine command's exit status and error output. Its output goes through
    a file, not a pipe: the prefix's background programs (the desktop) that
    it may start inherit its handles and would hold a pipe open for good."""
    with tempfile.TemporaryFile() as err:
        r = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=err, timeout=timeout)
        err.seek(0)
        return r.returncode, err.read().decode("utf-8", "replace")


def prepare(env):
    """Makes env's prefix when it is missing and gives it the settings above
    when it does not have them yet. Run where the prefix's server is kept up,
    this joins that session (and its display); elsewhere it waits for the
    session it started to end, since a Wine session keeps the display it
    started with and the next program must start one on its own display."""
    prefix = env["WINEPREFIX"]
    marker = os.path.join(prefix, "kelvra-prepared")
    try:
        with open(marker) as f:
            if f.read().strip() == SETTINGS_REVISION:
                return
    except FileNotFoundError:
        pass
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        os.makedirs(prefix, exist_ok=True)
        _run(["wineboot", "-i"], env, 600)
        settle(env)
    install_marlett(prefix)
    reg = os.path.join(prefix, "kelvra-settings.reg")
    with open(reg, "w", newline="") as f:
        f.write(_settings_reg())
    code, err = _run(["wine", "regedit", "/S", reg], env, 300)
    if code != 0:
        raise RuntimeError("wine regedit %s failed (%d): %s" % (reg, code, err[-2000:]))
    settle(env)
    with open(marker, "w") as f:
        f.write(SETTINGS_REVISION + "\n")


def main(argv):
    if len(argv) != 3 or argv[1] != "prepare":
        sys.exit("usage: python3 -m kelvra_testing.wine_prefix prepare PREFIX")
    prepare(wine_env(argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
