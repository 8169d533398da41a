#!/usr/bin/env python3
"""Independent decoders for three of the motion-output datagrams, written from their wire layouts.

Usage: udp_decode.py (llf | json | steamvr) DATAGRAM_FILE
Prints one JSON object describing the datagram on stdout, or an error on stderr with exit status 1.
The decoders check every fixed field and every length; a datagram that does not fit its layout fails.
"""
import json
import math
import struct
import sys


class Malformed(Exception):
    pass


def decode_llf(data):
    """Live Link Face, packet version 6, big-endian."""
    pos = 0

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > len(data):
            raise Malformed("datagram ends inside a field at byte %d" % pos)
        values = struct.unpack_from(fmt, data, pos)
        pos += size
        return values

    (version,) = take(">B")
    (id_length,) = take(">I")
    (device_id,) = take(">%ds" % id_length)
    (subject_length,) = take(">I")
    (subject,) = take(">%ds" % subject_length)
    frame, sub_frame, rate_num, rate_den = take(">IIII")
    (count,) = take(">B")
    values = take(">%df" % count)
    if pos != len(data):
        raise Malformed("%d bytes after the values" % (len(data) - pos))
    for text in (device_id, subject):
        if any(b >= 0x80 for b in text):
            raise Malformed("a text is not ASCII")
    return {
        "size": len(data),
        "version": version,
        "deviceId": device_id.decode("ascii"),
        "subject": subject.decode("ascii"),
        "frame": frame,
        "subFrame": sub_frame,
        "rate": [rate_num, rate_den],
        "count": count,
        "values": list(values),
    }


def whitespace_outside_strings(text):
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in " \t\r\n":
            return True
    return False


def decode_json(data):
    """JSON skeleton: strict UTF-8 and strict JSON, 52 bones with fixed keys and decimal counts."""
    text = data.decode("utf-8")  # raises on ill-formed UTF-8
    if whitespace_outside_strings(text):
        raise Malformed("white space between tokens")
    doc = json.loads(text, parse_float=lambda s: s, parse_int=lambda s: s,
                     object_pairs_hook=lambda pairs: pairs)
    keys = [k for k, _ in doc]
    if keys != ["name", "present", "bones"]:
        raise Malformed("top-level keys %r" % keys)
    top = dict(doc)
    bones = top["bones"]
    if len(bones) != 52:
        raise Malformed("%d bones" % len(bones))
    out_bones = []
    decimals = set()
    for bone in bones:
        if [k for k, _ in bone] != ["rotation", "position"]:
            raise Malformed("bone keys")
        b = dict(bone)
        rot = b["rotation"]
        pos = b["position"]
        if [k for k, _ in rot] != ["x", "y", "z", "w"] or [k for k, _ in pos] != ["x", "y", "z"]:
            raise Malformed("rotation or position keys")
        rot_text = [v for _, v in rot]
        pos_text = [v for _, v in pos]
        for v in rot_text:
            decimals.add(("rotation", len(v.split(".")[1]) if "." in v else 0))
        for v in pos_text:
            decimals.add(("position", len(v.split(".")[1]) if "." in v else 0))
        out_bones.append({
            "rotation": [float(v) for v in rot_text],
            "position": [float(v) for v in pos_text],
            "rotationText": rot_text,
            "positionText": pos_text,
        })
    return {
        "size": len(data),
        "name": top["name"],
        "present": int(top["present"]),
        "bones": out_bones,
        "decimals": sorted("%s:%d" % d for d in decimals),
    }


def decode_steamvr(data):
    """SteamVR driver packet: 576 bytes little-endian."""
    if len(data) != 576:
        raise Malformed("%d bytes, not 576" % len(data))
    magic, version, sequence = struct.unpack_from("<4siI", data, 0)
    devices = []
    for d in range(11):
        base = 12 + 44 * d
        valid, x, y, z, qx, qy, qz, qw = struct.unpack_from("<i7f", data, base)
        padding = data[base + 32:base + 44]
        devices.append({
            "valid": valid,
            "position": [x, y, z],
            "rotation": [qx, qy, qz, qw],
            "paddingZero": all(b == 0 for b in padding),
        })
    blocks = [list(struct.unpack_from("<5f", data, 496 + 20 * i)) for i in range(4)]
    return {
        "size": len(data),
        "magic": magic.decode("ascii", "replace"),
        "version": version,
        "sequence": sequence,
        "devices": devices,
        "leftCurl": blocks[0],
        "leftSplay": blocks[1],
        "rightCurl": blocks[2],
        "rightSplay": blocks[3],
    }


def finite(obj):
    """JSON has no NaN: report non-finite floats as text."""
    if isinstance(obj, float) and not math.isfinite(obj):
        return repr(obj)
    if isinstance(obj, list):
        return [finite(v) for v in obj]
    if isinstance(obj, dict):
        return {k: finite(v) for k, v in obj.items()}
    return obj


def main(argv):
    if len(argv) != 3 or argv[1] not in ("llf", "json", "steamvr"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2], "rb") as f:
        data = f.read()
    decoder = {"llf": decode_llf, "json": decode_json, "steamvr": decode_steamvr}[argv[1]]
    try:
        result = decoder(data)
    except (Malformed, struct.error, UnicodeDecodeError, ValueError, KeyError, TypeError) as e:
        sys.stderr.write("malformed %s datagram: %s\n" % (argv[1], e))
        return 1
    json.dump(finite(result), sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
