"""The game's data archive (an index data.kvh and a data file data.kvf) read and
written independently of the C++ code, so the reliability harness, the
publisher's tests, the benchmarks and the fuzz corpus have an oracle of their
own rather than checking the tools against themselves.

Index layout (little-endian): "KVH", u32 version, i32 file count, 40 reserved
bytes; the root folder record (u32 name length with the zero byte, the name,
i32 file count, file records, i32 subfolder count, folder records); u32 free
record count and the free records; u32 lost-space total (optional on read).
A file record: u32 name length, name with its zero byte, u64 offset, u32
length, u32 file time. Every body in the data file is followed by one zero byte.
"""
import struct

HEADER = struct.Struct("<3sIi40s")


class Entry:
    """A file record; the free list holds the same records."""
    __slots__ = ("name", "offset", "length", "time")

    def __init__(self, name, offset=0, length=0, time=0):
        self.name, self.offset, self.length, self.time = name, offset, length, time

    def __repr__(self):
        return "Entry(%r, %d, %d, %d)" % (self.name, self.offset, self.length, self.time)


class Folder:
    __slots__ = ("name", "files", "subfolders")

    def __init__(self, name=b"", files=(), subfolders=()):
        self.name, self.files, self.subfolders = name, list(files), list(subfolders)

    def folder(self, name):
        """The first subfolder of that name ignoring ASCII case, made when missing."""
        for f in self.subfolders:
            if f.name.lower() == name.lower():
                return f
        f = Folder(name)
        self.subfolders.append(f)
        return f


class Index:
    """file_count None counts the root's files; a crafted index may say otherwise."""

    def __init__(self, version=0, file_count=None, reserved=bytes(40), root=None, free=(), lost=0):
        self.magic = b"KVH"
        self.version, self.reserved = version, reserved
        self.root = Folder() if root is None else root
        self.file_count = sum(1 for _ in walk(self.root)) if file_count is None else file_count
        self.free = list(free)
        self.lost = lost
        self.has_lost = True
        # What a decoded index holds after its root folder, so that a test can
        # check the tail byte for byte (a game's or an update's).
        self.rest = b""


class Malformed(ValueError):
    pass


class _Reader:
    def __init__(self, data, strict):
        self.data, self.pos, self.strict = data, 0, strict

    def take(self, n):
        if n > len(self.data) - self.pos:
            raise Malformed("index ends early at byte %d (needs %d more)" % (self.pos, n))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def name(self):
        n = self.u32()
        if n == 0 or n > 256:
            raise Malformed("name length %d at byte %d" % (n, self.pos - 4))
        raw = self.take(n)
        name = raw.split(b"\0", 1)[0]
        # The game takes what precedes the first zero byte; our writers give
        # every name exactly one, at the end of its field.
        if self.strict and len(name) != n - 1:
            raise Malformed("name field of %d bytes at byte %d is not the name and one zero byte"
                            % (n, self.pos - n - 4))
        return name

    def entry(self):
        name = self.name()
        offset, length, time = struct.unpack("<QII", self.take(16))
        return Entry(name, offset, length, time)

    def folder(self, depth=0):
        if depth > 1024:
            raise Malformed("folders nested too deep")
        f = Folder(self.name())
        for _ in range(max(self.i32(), 0)):
            f.files.append(self.entry())
        for _ in range(max(self.i32(), 0)):
            f.subfolders.append(self.folder(depth + 1))
        return f


def decode_index(data, update=False, strict=False):
    """The index in data. update stops after the root folder (an update index
    has an empty free list and no lost-space total). strict refuses a name
    field other than the name and one zero byte, which the game would still
    read (up to its first zero byte) but no writer of ours makes."""
    r = _Reader(data, strict)
    magic, version, count, reserved = HEADER.unpack(r.take(HEADER.size))
    idx = Index(version, count, reserved)
    idx.magic = magic
    idx.root = r.folder()
    idx.rest = bytes(data[r.pos:])
    if update:
        return idx
    idx.free = [r.entry() for _ in range(r.u32())]
    if len(data) - r.pos >= 4:
        idx.lost = r.u32()
    else:
        if r.pos != len(data):
            raise Malformed("index ends inside its lost-space total")
        idx.has_lost = False
    return idx


def _put_name(out, name):
    out += struct.pack("<I", len(name) + 1)
    out += name + b"\0"


def _put_entry(out, e):
    _put_name(out, e.name)
    out += struct.pack("<QII", e.offset, e.length, e.time)


def _put_folder(out, f):
    _put_name(out, f.name)
    out += struct.pack("<i", len(f.files))
    for e in f.files:
        _put_entry(out, e)
    out += struct.pack("<i", len(f.subfolders))
    for s in f.subfolders:
        _put_folder(out, s)


def encode_index(idx, update=False):
    out = bytearray(HEADER.pack(b"KVH", idx.version, idx.file_count, idx.reserved))
    _put_folder(out, idx.root)
    out += struct.pack("<I", 0 if update else len(idx.free))
    if not update:
        for e in idx.free:
            _put_entry(out, e)
        out += struct.pack("<I", idx.lost & 0xFFFFFFFF)
    return bytes(out)


def walk(folder, prefix=b""):
    """(archive path, entry) of every file, a folder's files before its subfolders."""
    for e in folder.files:
        yield (prefix + b"\\" + e.name if prefix else e.name), e
    for s in folder.subfolders:
        yield from walk(s, prefix + b"\\" + s.name if prefix else s.name)


def entries_by_path(idx):
    """Archive path folded to lower case -> entry, as a lookup finds it: the
    first folder of a name and the first file of a name win."""
    out = {}
    for path, e in walk(idx.root):
        out.setdefault(path.lower(), e)
    return out


def insert(root, path, entry):
    """Appends entry to the folder that path's folder part names (made when missing)."""
    parts = path.split(b"\\")
    f = root
    for p in parts[:-1]:
        f = f.folder(p)
    f.files.append(entry)


def read_index_file(path, update=False, strict=False):
    with open(path, "rb") as fh:
        return decode_index(fh.read(), update, strict)


def relative_path(archive_path, codepage="gbk"):
    """An archive path as the relative file path it was packed from."""
    return archive_path.decode(codepage).replace("\\", "/")


def bodies(idx, data_path):
    """(archive path, entry, body) of every file, read from the data file."""
    with open(data_path, "rb") as data:
        for path, e in walk(idx.root):
            data.seek(e.offset)
            yield path, e, data.read(e.length)


def extent_problems(idx, data_size):
    """The first entry and the first free range that run past the data file
    (each record's body is followed by its zero byte)."""
    problems = []
    for path, e in walk(idx.root):
        if e.offset + e.length + 1 > data_size:
            problems.append("entry %r runs past data.kvf" % path)
            break
    for e in idx.free:
        if e.offset + e.length + 1 > data_size:
            problems.append("free range at %d runs past data.kvf" % e.offset)
            break
    return problems


def packed_layout_problems(idx, data):
    """How a freshly packed pair differs from the packed layout: bodies back to
    back from offset 0 in any order of the tree, each followed by its zero
    byte, and nothing after the last."""
    problems = []
    offset = 0
    for path, e in sorted(walk(idx.root), key=lambda pe: pe[1].offset):
        if e.offset != offset:
            problems.append("%r at %d, want %d" % (path, e.offset, offset))
        elif len(data) <= e.offset + e.length or data[e.offset + e.length] != 0:
            problems.append("%r: no zero byte after its body" % path)
        offset = e.offset + e.length + 1
    if len(data) != offset:
        problems.append("data file of %d bytes, bodies end at %d" % (len(data), offset))
    return problems
