"""What the fault layer (platform/fault/) brings into a program: the variables
it reads and a name of its points that only its trace writes. A program that
players or release pipelines run must carry none of them. (The other point
names are no sign: the file layer names the changes it reports to the
journal itself, "fsync-folder" among them, in every build.)"""

HOOK_STRINGS = ["KELVRA_FAULT", "KELVRA_FAULT_TRACE", "KELVRA_FAULT_ERROR", "KELVRA_POWER_JOURNAL", "open-write"]


def hooks_in(data):
    """The hook strings found in a program's bytes, as ANSI or UTF-16 text."""
    return [s for s in HOOK_STRINGS if s.encode("ascii") in data or s.encode("utf-16-le") in data]
