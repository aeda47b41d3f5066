#!/usr/bin/env python3
"""A reader and writer of the payload container written apart from ours.
  payload_oracle.py write <folder> <container>
  payload_oracle.py read <container> <folder>   (extracts)"""
import os, struct, sys

TRAILER = b"This is a file list ."

def write(folder):
    out = bytearray()
    def listing(entries, base):   # in file order; a reader meets them last first
        for start, size, flags, name in entries:
            out.extend(struct.pack("<IIB", start - base, size, flags) + name + struct.pack("<I", len(name)))
        out.extend(struct.pack("<II", base, len(entries)))
    def walk(d):
        entries = []
        for n in sorted(os.listdir(d)):
            p, start = os.path.join(d, n), len(out)
            if os.path.isdir(p):
                listing(walk(p), start)
                flags = 0x80
            else:
                out.extend(open(p, "rb").read())
                flags = 0
            entries.append((start, len(out) - start, flags, n.encode()))
        return entries
    listing(walk(folder), 0)
    return bytes(out + TRAILER + struct.pack("<I", len(TRAILER)))

def read(data, dest):
    def counted(end):
        n, = struct.unpack_from("<I", data, end - 4)
        return data[end - 4 - n:end - 4], end - 4 - n
    def listing(end, path, top):
        base, count = struct.unpack_from("<II", data, end - 8)
        end -= 8
        os.makedirs(path, exist_ok=True)
        for _ in range(count):
            name, end = counted(end)
            offset, size, flags = struct.unpack_from("<IIB", data, end - 9)
            end -= 9
            start, target = base + offset, os.path.join(path, name.decode())
            if flags == 0x80 or (flags & 0x80 and not top):
                listing(start + size, target, False)
            else:
                open(target, "wb").write(data[start:start + size])
    text, end = counted(len(data))
    assert text == TRAILER, text
    listing(end, dest, True)

if __name__ == "__main__":
    if sys.argv[1] == "write":
        open(sys.argv[3], "wb").write(write(sys.argv[2]))
    else:
        read(open(sys.argv[2], "rb").read(), sys.argv[3])
