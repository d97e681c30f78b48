#!/usr/bin/env python3
"""Draws QuilletAI's icon and writes the five icon files of the bundle.

    draw_icons.py [OUTDIR]      (default: the repository's icons/ directory)

The mark is a rounded square in the title bar's blues with a white quill feather. Every size is
drawn from the same geometry at its own resolution, anti-aliased from exact signed distances.
Only +, -, *, / and sqrt enter the pixel values (all correctly rounded in IEEE arithmetic), never
sin/cos/pow from the C library, so every machine produces the same bytes; the files in icons/ are
checked against a fresh run by the tests.
"""

import math
import os
import struct
import sys
import zlib

# The title bar's palette, top to bottom.
GRADIENT = [
    (0.00, (0x6E, 0xB4, 0xFF)),
    (0.35, (0x4A, 0x9E, 0xF5)),
    (0.65, (0x3D, 0x8E, 0xE8)),
    (1.00, (0x2D, 0x7A, 0xD4)),
]

# Geometry in unit coordinates: x to the right, y downwards, the image spans [0, 1] x [0, 1].
MARGIN = 0.03                 # transparent border around the square
CORNER = 0.22                 # corner radius of the square
TIP = (0.745, 0.185)          # the feather's upper end
BASE = (0.355, 0.690)         # where the feather's vanes meet the shaft
WIDE_BULGE = 0.135            # sagitta of the vane on the upper-left side
NARROW_BULGE = 0.065          # sagitta of the vane on the lower-right side
NIB_LENGTH = 0.30             # shaft beyond BASE, as a fraction of the feather's length
SHAFT_RADIUS = (0.026, 0.010) # shaft half-width at BASE and at the nib's point


def sqrt(v):
    return math.sqrt(v) if v > 0.0 else 0.0


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1])


def length(v):
    return sqrt(v[0] * v[0] + v[1] * v[1])


class Quill:
    """Signed distances (negative inside) to the parts of the feather."""

    def __init__(self):
        axis = sub(TIP, BASE)
        self.span = length(axis)
        self.dir = (axis[0] / self.span, axis[1] / self.span)
        # Normal pointing to the upper-left (the wide vane's side).
        self.normal = (self.dir[1], -self.dir[0])
        if self.normal[0] > 0.0:
            self.normal = (-self.normal[0], -self.normal[1])
        mid = ((TIP[0] + BASE[0]) / 2.0, (TIP[1] + BASE[1]) / 2.0)
        half = self.span / 2.0
        # Each vane's outline is a circular arc through both ends; its disc lies on the other side.
        self.discs = []
        for bulge, side in ((WIDE_BULGE, 1.0), (NARROW_BULGE, -1.0)):
            radius = (half * half + bulge * bulge) / (2.0 * bulge)
            offset = (radius - bulge) * side
            centre = (mid[0] - self.normal[0] * offset, mid[1] - self.normal[1] * offset)
            self.discs.append((centre, radius))
        self.nib = (BASE[0] - self.dir[0] * self.span * NIB_LENGTH,
                    BASE[1] - self.dir[1] * self.span * NIB_LENGTH)
        # Slits between the barbs: from the shaft outwards and towards the tip.
        self.slits = []
        for along, side, reach in ((0.50, 1.0, 0.20), (0.30, -1.0, 0.12)):
            start = (BASE[0] + axis[0] * along, BASE[1] + axis[1] * along)
            out = (self.normal[0] * side * 0.8 + self.dir[0] * 0.6,
                   self.normal[1] * side * 0.8 + self.dir[1] * 0.6)
            self.slits.append((start, (start[0] + out[0] * reach, start[1] + out[1] * reach)))

    def vanes(self, p):
        d = -1e9
        for centre, radius in self.discs:
            d = max(d, length(sub(p, centre)) - radius)
        return d

    def shaft(self, p):
        """A capsule from BASE to the nib whose radius narrows towards the point."""
        seg = sub(self.nib, BASE)
        t = ((p[0] - BASE[0]) * seg[0] + (p[1] - BASE[1]) * seg[1]) / (seg[0] * seg[0] + seg[1] * seg[1])
        t = min(1.0, max(0.0, t))
        radius = SHAFT_RADIUS[0] + (SHAFT_RADIUS[1] - SHAFT_RADIUS[0]) * t
        return length(sub(p, (BASE[0] + seg[0] * t, BASE[1] + seg[1] * t))) - radius


def segment_distance(p, a, b, radius):
    ab = sub(b, a)
    t = ((p[0] - a[0]) * ab[0] + (p[1] - a[1]) * ab[1]) / (ab[0] * ab[0] + ab[1] * ab[1])
    t = min(1.0, max(0.0, t))
    return length(sub(p, (a[0] + ab[0] * t, a[1] + ab[1] * t))) - radius


def rounded_square(p):
    half = 0.5 - MARGIN
    qx = abs(p[0] - 0.5) - (half - CORNER)
    qy = abs(p[1] - 0.5) - (half - CORNER)
    outside = length((max(qx, 0.0), max(qy, 0.0)))
    return outside + min(max(qx, qy), 0.0) - CORNER


def coverage(distance_px):
    """Area of a pixel covered by a shape whose edge is distance_px away from its centre."""
    return min(1.0, max(0.0, 0.5 - distance_px))


def gradient(t):
    t = min(1.0, max(0.0, t))
    for (t0, c0), (t1, c1) in zip(GRADIENT, GRADIENT[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple((c0[i] + (c1[i] - c0[i]) * f) / 255.0 for i in range(3))
    return tuple(c / 255.0 for c in GRADIENT[-1][1])


def to_byte(v):
    return int(min(1.0, max(0.0, v)) * 255.0 + 0.5)


def render(size):
    """Straight-alpha RGBA rows for one square size."""
    quill = Quill()
    # Fine cuts only where they span enough pixels to read as lines rather than smudges.
    spine = size >= 32
    slits = size >= 48
    cut = max(0.011, 0.45 / size)
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            p = ((x + 0.5) / size, (y + 0.5) / size)
            square = coverage(rounded_square(p) * size)
            if square <= 0.0:
                row += b"\0\0\0\0"
                continue
            span = 1.0 - 2.0 * MARGIN
            colour = gradient(((p[0] - MARGIN) * 0.25 + (p[1] - MARGIN) * 0.75) / span)
            feather = coverage(quill.vanes(p) * size)
            if feather > 0.0 and spine:
                gap = segment_distance(p, quill.nib, (BASE[0] + (TIP[0] - BASE[0]) * 0.78,
                                                      BASE[1] + (TIP[1] - BASE[1]) * 0.78), cut)
                feather *= 1.0 - coverage(gap * size)
            if feather > 0.0 and slits:
                for a, b in quill.slits:
                    feather *= 1.0 - coverage(segment_distance(p, a, b, cut * 0.8) * size)
            feather = max(feather, coverage(quill.shaft(p) * size))
            feather = min(feather, square)
            alpha = feather + square * (1.0 - feather)
            rgb = [(1.0 * feather + colour[i] * square * (1.0 - feather)) / alpha for i in range(3)]
            row += bytes((to_byte(rgb[0]), to_byte(rgb[1]), to_byte(rgb[2]), to_byte(alpha)))
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp=4):
    """Each row with the filter whose output has the smallest sum of magnitudes."""
    out = bytearray()
    prior = bytes(len(rows[0]))
    for row in rows:
        n = len(row)
        left = bytes(bpp) + row[:n - bpp]
        upleft = bytes(bpp) + prior[:n - bpp]
        candidates = [
            row,
            bytes((row[i] - left[i]) & 0xFF for i in range(n)),
            bytes((row[i] - prior[i]) & 0xFF for i in range(n)),
            bytes((row[i] - ((left[i] + prior[i]) >> 1)) & 0xFF for i in range(n)),
            bytes((row[i] - paeth(left[i], prior[i], upleft[i])) & 0xFF for i in range(n)),
        ]
        costs = [sum(v if v < 128 else 256 - v for v in c) for c in candidates]
        best = costs.index(min(costs))
        out.append(best)
        out += candidates[best]
        prior = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows):
    """8-bit RGBA, not interlaced, with only the IHDR, IDAT and IEND chunks."""
    height, width = len(rows), len(rows[0]) // 4
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    idat = zlib.compress(filter_rows(rows), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def encode_ico(images):
    """An icon directory of PNG images, in the order given."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    return header + entries + blobs


def encode_icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = argv[1] if len(argv) > 1 else os.path.join(here, "..", "..", "icons")
    os.makedirs(outdir, exist_ok=True)
    png = {size: encode_png(render(size)) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    files = {
        "32x32.png": png[32],
        "128x128.png": png[128],
        "128x128@2x.png": png[256],
        # The Windows icon group lists its images in this order, the window's 32-pixel one first.
        "icon.ico": encode_ico([(s, png[s]) for s in (32, 16, 24, 48, 64, 256)]),
        "icon.icns": encode_icns([
            (b"icp4", png[16]), (b"icp5", png[32]), (b"icp6", png[64]),
            (b"ic07", png[128]), (b"ic08", png[256]), (b"ic09", png[512]),
            (b"ic11", png[32]), (b"ic12", png[64]), (b"ic13", png[256]), (b"ic14", png[512]),
        ]),
    }
    for name, data in files.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
