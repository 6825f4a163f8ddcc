"""Archives for the chat import tests, made with Python's zipfile (and by hand where zipfile
will not: entries that share one compressed stream)."""
import json
import struct
import sys
import warnings
import zipfile
import zlib


def entries(out, spec_path):
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    warnings.simplefilter("ignore")  # duplicate names are what some tests want
    with zipfile.ZipFile(out, "w") as z:
        for e in spec:
            info = zipfile.ZipInfo(e["name"])
            info.compress_type = zipfile.ZIP_DEFLATED if e.get("deflate") else zipfile.ZIP_STORED
            if e.get("link"):
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
            if e.get("dir"):
                info.create_system = 3
                info.external_attr = (0o040755 << 16) | 0x10
            data = e.get("data", "").encode("utf-8") * e.get("repeat", 1)
            if "pad" in e:
                data = b"[" + b" " * e["pad"] + b"]"
            z.writestr(info, data)


def bomb(out, count, size):
    """count central entries named conversations-N.json over one deflated stream of size bytes."""
    data = b"[" + b" " * (size - 2) + b"]"
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = comp.compress(data) + comp.flush()
    crc = zlib.crc32(data)
    name = b"conversations-0.json"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(stream), len(data), len(name), 0)
    body = local + name + stream
    central = b""
    for i in range(count):
        entry = b"conversations-%d.json" % i
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(stream), len(data),
                               len(entry), 0, 0, 0, 0, 0, 0) + entry
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)


def claims(out, count):
    """An archive of one stored entry whose end record claims count entries."""
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("conversations.json", "[]")
    with open(out, "r+b") as f:
        raw = bytearray(f.read())
        at = raw.rfind(b"PK\x05\x06")
        if count > 0xFFFF:
            raw[at + 8:at + 12] = struct.pack("<HH", 0xFFFF, 0xFFFF)
            # a zip64 end record and locator before the end record, claiming count
            cd_size, cd_off = struct.unpack("<II", raw[at + 12:at + 20])
            z64_off = at
            z64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, cd_size, cd_off)
            loc = struct.pack("<IIQI", 0x07064B50, 0, z64_off, 1)
            raw = raw[:at] + z64 + loc + raw[at:]
        else:
            raw[at + 8:at + 12] = struct.pack("<HH", count, count)
        f.seek(0)
        f.write(raw)


if __name__ == "__main__":
    if sys.argv[1] == "entries":
        entries(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "bomb":
        bomb(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "claims":
        claims(sys.argv[2], int(sys.argv[3]))
