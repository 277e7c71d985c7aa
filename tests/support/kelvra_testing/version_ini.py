"""Version.ini, the file in which the game and the updater keep the installed version."""
import os


def version_ini_text(current, check=2):
    """The file as the game ships it; None leaves a key out (a damaged install)."""
    lines = ["[Version]"]
    if check is not None:
        lines.append("CheckVersion=%s" % check)
    if current is not None:
        lines.append("CurrentVersion=%s" % current)
    return "\r\n".join(lines) + "\r\n"


def write_version_ini(game, current, check=2):
    with open(os.path.join(game, "Version.ini"), "w", newline="") as f:
        f.write(version_ini_text(current, check))


def current_version(game):
    """CurrentVersion as written (a string), or None without one."""
    with open(os.path.join(game, "Version.ini"), newline="", encoding="utf-8", errors="replace") as f:
        for line in f.read().splitlines():
            if line.startswith("CurrentVersion="):
                return line.split("=", 1)[1].strip()
    return None
