#!/usr/bin/env python3
"""Writes the onboarding art: a few small looping frames per clip under assets/resources/<clip>/.

Each clip is <folder>/<prefix>NNN.png, frames 001 to FRAMES; the higher frame numbers of a clip are left
out on purpose (the screens skip missing frames). The pictures are simple shapes in the screen's colours,
drawn with the standard library only, so running this again gives the same bytes.

    /usr/bin/python3 scripts/make_onboarding_art.py
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT, FRAMES = 96, 64, 6
BACK = (0x23, 0x2A, 0x34)
BLUE = (0x33, 0x66, 0xCC)
LIGHT = (0xC3, 0xCA, 0xD4)
CLIPS = [("streaming", "streaming_"), ("upload", "upload_"), ("connected", "connected_"), ("hour", "hour_"),
         ("docu", "docu_")]


def png(pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def frame(clip, k):
    t = k / FRAMES
    pixels = [[BACK] * WIDTH for _ in range(HEIGHT)]

    def disc(cx, cy, r, colour):
        for y in range(max(0, int(cy - r)), min(HEIGHT, int(cy + r) + 1)):
            for x in range(max(0, int(cx - r)), min(WIDTH, int(cx + r) + 1)):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    pixels[y][x] = colour

    def box(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(HEIGHT, y1)):
            for x in range(max(0, x0), min(WIDTH, x1)):
                pixels[y][x] = colour

    if clip == "streaming":  # waves leaving a phone
        box(14, 16, 30, 48, LIGHT)
        for i in range(3):
            disc(40 + ((t * 40 + i * 14) % 42), 32, 4, BLUE)
    elif clip == "upload":  # a figure rising into a frame
        box(30, 10, 66, 54, LIGHT)
        disc(48, 46 - t * 24, 7, BLUE)
    elif clip == "connected":  # two devices and a pulse between them
        box(8, 20, 26, 44, LIGHT)
        box(70, 16, 90, 48, LIGHT)
        disc(28 + t * 40, 32, 5, BLUE)
    elif clip == "hour":  # a clock hand going round
        disc(48, 32, 24, LIGHT)
        a = t * 2 * math.pi
        for s in range(18):
            disc(48 + math.sin(a) * s, 32 - math.cos(a) * s, 2, BLUE)
    else:  # docu: pages turning
        box(22, 12, 46, 52, LIGHT)
        box(50, 12, 74, 52, LIGHT)
        box(50, 18 + int(t * 26), 74, 22 + int(t * 26), BLUE)
    return pixels


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "resources")
    for folder, prefix in CLIPS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        for k in range(1, FRAMES + 1):
            with open(os.path.join(root, folder, "%s%03d.png" % (prefix, k)), "wb") as f:
                f.write(png(frame(folder, k - 1)))


if __name__ == "__main__":
    main()
