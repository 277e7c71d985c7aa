"""A game folder by content, to compare what a run left with what it should."""
import hashlib
import os

# The updater's folder lock: made by the first run that gets past the version
# check, empty, and left in place (removing a lock file races with the next
# run), so it is no part of what a run changes.
FOLDER_LOCK = "KelvraUpdate.lock"


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def relative_files(folder):
    """Every file under folder, as sorted paths relative to it."""
    out = []
    for root, _, files in os.walk(folder):
        for name in files:
            out.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(out)


def tree_digests(folder):
    """{relative path: digest} of every file but the folder lock."""
    return {rel: digest(os.path.join(folder, rel)) for rel in relative_files(folder) if rel != FOLDER_LOCK}


def tree_files(root):
    """{relative path with '/': bytes} of every file under root."""
    files = {}
    for rel in relative_files(root):
        with open(os.path.join(root, rel), "rb") as f:
            files[rel.replace(os.sep, "/")] = f.read()
    return files


def file_differences(got, want):
    """A short account of how two {path: bytes} maps differ ('' when equal);
    unittest's own diff of large byte strings takes minutes."""
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    differ = sorted(p for p in set(got) & set(want) if got[p] != want[p])
    if not (missing or extra or differ):
        return ""
    return f"missing {missing}, extra {extra}, different bytes {differ}"
