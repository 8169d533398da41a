#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/ (a few small, valid and
nearly valid datagrams per target). Deterministic: running it again gives the same files."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def floats(n, base=0.0):
    return struct.pack("<%df" % n, *[base + 0.001 * i for i in range(n)])


def pmp1(version, flags, blocks):
    return b"PMP1" + struct.pack("<HHIq", version, flags, 42, 123456789) + b"".join(blocks)


def orv_frame(flags, blocks):
    head = b"ORV1" + struct.pack("<HHIq", 4, flags, 9, 987654321)
    head += struct.pack("<10f", 30, 30, 6, 14, 22, 100, 50, 300, 450, 0.9) + struct.pack("<ii", 640, 480)
    return head + b"".join(blocks)


def orv_topology(kind, indices):
    return b"ORVF" + struct.pack("<HHI", 4, kind, len(indices)) + struct.pack("<%dh" % len(indices), *indices)


def chunk(seq, index, count, payload, width=64, height=48):
    return b"ORVP" + struct.pack("<HHIHHHH", 4, 0, seq, index, count, width, height) + payload


def record(step, datagram):
    return struct.pack("<BH", step, len(datagram)) + datagram


def corpus():
    pose, world, face, hand = floats(132, 0.1), floats(132, -0.5), floats(1404, 0.2), floats(63, 0.3)
    seeds = {
        "pmp1_frame": {
            "v2_pose_world_size": pmp1(2, 1 | 2 | 128, [pose, world, struct.pack("<2f", 640, 480)]),
            "v2_all": pmp1(2, 511, [pose, world, face, hand, hand, floats(52), floats(16), struct.pack("<2f", 480, 640)]),
            "v1_hands": pmp1(1, 8 | 16 | 32, [hand, hand]),
            "v1_bare": pmp1(1, 0, []),
            "v3_rejected": pmp1(3, 1, [pose]),
            "one_byte_short": pmp1(2, 1, [pose])[:-1],
        },
        "orv_datagram": {
            "frame_bare": orv_frame(8, []),
            "frame_pose": orv_frame(1 | 8, [floats(1665, 100.0), floats(1110, 5.0)]),
            "frame_hands_face_weights": orv_frame(
                2 | 4 | 16 | 128,
                [struct.pack("<B", 2), floats(256), struct.pack("<H", 8), floats(16), struct.pack("<H", 53), floats(53)],
            ),
            "frame_keypoints_pose": orv_frame(32 | 64, [floats(51), floats(165)]),
            "topology_triangles": orv_topology(1, [0, 1, 2, 2, 3, 0]),
            "topology_edges": orv_topology(2, [0, 1, 1, 2]),
            "topology_out_of_range": orv_topology(1, [0, 4096, 1]),
        },
        "orvp_chunk": {
            "three_out_of_order": b"".join(
                record(1, chunk(7, i, 3, bytes([0xFF, 0xD8, i, i, i, 0xFF, 0xD9]))) for i in (2, 0, 1)
            ),
            "count_restart": record(0, chunk(3, 0, 2, b"abc")) + record(0, chunk(3, 2, 3, b"def"))
            + record(0, chunk(3, 0, 3, b"g")) + record(0, chunk(3, 1, 3, b"h")),
            "five_pending": b"".join(record(0, chunk(s, 0, 2, b"xy")) for s in range(5)),
            "aged_out": record(0, chunk(1, 0, 2, b"a")) + record(120, chunk(1, 1, 2, b"b")),
            "bad_headers": record(0, chunk(1, 0, 0, b"x")) + record(0, chunk(1, 5, 5, b"x"))
            + record(0, chunk(1, 0, 1025, b"x")) + record(0, b"ORVP" + b"\x03\x00" + bytes(14) + b"z"),
        },
    }
    return seeds


def main():
    for target, files in corpus().items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
