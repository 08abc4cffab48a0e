#!/usr/bin/env python3
"""Writes seed inputs for the fuzz programs from the Baltimore data set.

Usage: tools/make_fuzz_seeds.py <data folder> <output folder>
Creates <output>/<reader>/ for dbf, shp, mif, tab and attributes: small, valid layers cut from the real
files (the native table is taken whole). Parts of one input are joined by the separator line
the fuzz programs split on. turntxt gets the turn file whole and a file with a line of every type
on the fuzz programs' small network; turnbin gets the turn file's pairs as records of Baltimore
link numbers (too large for the small network) and records on the small network.
"""
import os
import struct
import sys

SEPARATOR = b"\n--KVNET--\n"


def cut_table(data, records):
    """The first `records` records of a dBASE or MapInfo .dat table, with a fixed header."""
    header_length, record_length = struct.unpack_from("<HH", data, 8)
    out = bytearray(data[: header_length + record_length * records])
    struct.pack_into("<I", out, 4, records)
    return bytes(out) + b"\x1a"


def cut_shapes(shp, shx, records):
    """The first `records` shapes of a .shp and its .shx, with fixed file lengths."""
    index = [struct.unpack_from(">ii", shx, 100 + 8 * i) for i in range(records)]
    end = (index[-1][0] + 4 + index[-1][1]) * 2
    new_shp = bytearray(shp[:end])
    struct.pack_into(">i", new_shp, 24, end // 2)
    new_shx = bytearray(shx[: 100 + 8 * records])
    struct.pack_into(">i", new_shx, 24, (100 + 8 * records) // 2)
    return bytes(new_shp), bytes(new_shx)


def dbf_column(data, name):
    """The values of one text column of a dBASE table, in record order."""
    header_length, record_length = struct.unpack_from("<HH", data, 8)
    records = struct.unpack_from("<I", data, 4)[0]
    offset = 1  # the deletion flag
    at = 32
    while data[at] != 0x0D:
        field = data[at:at + 11].split(b"\0")[0].decode("ascii")
        width = data[at + 16]
        if field.lower() == name:
            break
        offset += width
        at += 32
    else:
        raise KeyError(name)
    start = header_length
    return [data[start + r * record_length + offset:start + r * record_length + offset + width]
            .decode("utf-8").strip() for r in range(records)]


def turn_record(value, links):
    return struct.pack("<fi", value, len(links)) + b"".join(struct.pack("<i", k) for k in links)


def write(folder, name, parts):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(SEPARATOR.join(parts))


def main():
    data = os.path.join(sys.argv[1], "baltimore")
    out = sys.argv[2]

    def read(name):
        with open(os.path.join(data, name), "rb") as f:
            return f.read()

    dbf = read("link.dbf")
    write(os.path.join(out, "dbf"), "baltimore3_dbf", [cut_table(dbf, 3)])
    write(os.path.join(out, "dbf"), "baltimore3_dat",
          [cut_table(read("tab/link.dat"), 3), read("tab/link.tab")])

    shp, shx = cut_shapes(read("link.shp"), read("link.shx"), 4)
    write(os.path.join(out, "shp"), "baltimore4", [shp, shx, read("link.prj"), cut_table(dbf, 4)])

    mif = read("mif/link.mif").split(b"\n")
    mid = read("mif/link.mid").split(b"\n")
    data_line = mif.index(b"Data")
    write(os.path.join(out, "mif"), "baltimore5",
          [b"\n".join(mif[: data_line + 12]) + b"\n", b"\n".join(mid[:5]) + b"\n"])

    attributes = os.path.join(out, "attributes")
    write(attributes, "baltimore4_dbf", [cut_table(dbf, 4)])
    write(attributes, "baltimore4_mid", [b"\n".join(mid[:4]) + b"\n", read("mif/link.mif")[:600]])
    write(attributes, "baltimore4_csv", [b"\n".join(mid[:4]) + b"\n"])

    turn = read("turn.txt")
    write(os.path.join(out, "turntxt"), "baltimore", [turn])
    write(os.path.join(out, "turntxt"), "every_type", [
        b"// KV Net Turn Restriction File, Version 2.33+\r\n"
        b"1 1 2 -1\r\n6 2 1 8    2.500\r\n0 98040438_11 290724804_1 -1\r\n"
        b"5 \"M 8\" \"q\"\"9\" L5 0.0001\r\n2 1 1\r\n3 L7 L5\r\n4 7 6\r\n"
        b"1 3 4 2\r\n1 1 2 0\r\n0 290724804_1 6016920_1 0.000\r\n1 3 4 5\r\n"])
    link_of = {ext_id: k + 1 for k, ext_id in enumerate(dbf_column(dbf, "ext_id"))}
    pairs = []
    for line in turn.decode("cp1252").splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[0] in ("0", "3"):
            pairs.append([link_of[fields[1]], link_of[fields[2]]])
    write(os.path.join(out, "turnbin"), "baltimore_links",
          [b"".join(turn_record(-1, links) for links in pairs)])
    write(os.path.join(out, "turnbin"), "sample", [
        turn_record(-1, [1, 2]) + turn_record(2.5, [2, 1, 8]) + turn_record(0.0001, [3, 4]) +
        turn_record(3e-7, [7, 5, 4, 1, 9, 8]) + turn_record(4, [6, 11]) +
        turn_record(0, [1, 2]) + turn_record(0, [6, 11]) + turn_record(7, [6, 11])])

    write(os.path.join(out, "tab"), "baltimore",
          [read("tab/link." + ext) for ext in ("tab", "map", "id", "dat")])


if __name__ == "__main__":
    main()
