"""The game's data archive (an index data.kvh and a data file data.kvf) read and
written independently of the C++ code, so the reliability harness, the
benchmarks and the fuzz corpus have an oracle of their own.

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
    __slots__ = ("name", "offset", "length", "time")

    def __init__(self, name, offset=0, length=0, time=0):
        self.name, self.offset, self.length, self.time = name, offset, length, time


class Folder:
    __slots__ = ("name", "files", "subfolders")

    def __init__(self, name=b""):
        self.name, self.files, self.subfolders = name, [], []

    def folder(self, name):
        """The first subfolder of that name ignoring ASCII case, made when missing."""
        for f in self.subfolders:
            if f.name.lower() == name.lower():
                return f
        f = Folder(name)
        self.subfolders.append(f)
        return f


class Index:
    def __init__(self, version=0, file_count=0, reserved=b"\0" * 40):
        self.magic = b"KVH"
        self.version, self.file_count, self.reserved = version, file_count, reserved
        self.root = Folder()
        self.free = []
        self.lost = 0
        self.has_lost = True


class Malformed(Exception):
    pass


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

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
        return raw.split(b"\0", 1)[0]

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


def decode_index(data, update=False):
    r = _Reader(data)
    magic, version, count, reserved = HEADER.unpack(r.take(HEADER.size))
    idx = Index(version, count, reserved)
    idx.magic = magic
    idx.root = r.folder()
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


def read_index_file(path, update=False):
    with open(path, "rb") as fh:
        return decode_index(fh.read(), update)
