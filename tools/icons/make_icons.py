#!/usr/bin/env python3
"""Draws the Morvane logo and writes every icon file the build and packaging use.

The logo is a rounded square with a violet-to-teal diagonal gradient carrying a
white monoline "M" with a soft drop shadow. Every shape is described by a signed
distance function, so each size is rendered directly from the geometry instead
of being scaled down from a large bitmap; edge coverage comes from the distance
at the pixel centre, which keeps small sizes crisp.

Only the Python standard library is used so the icons can be regenerated on any
build machine:

    python3 tools/icons/make_icons.py [output-dir]

The output directory defaults to the repository's icons/ folder.
"""

import math
import os
import struct
import sys
import zlib

# Geometry in unit coordinates: (0, 0) is the top-left corner, (1, 1) the
# bottom-right one, y grows downwards.
TILE_MARGIN = 0.035
TILE_CORNER = 0.225

# The "M" is a single thick polyline; round joins and caps fall out of using the
# distance to the nearest segment.
M_POINTS = [(0.295, 0.705), (0.295, 0.315), (0.5, 0.56), (0.705, 0.315), (0.705, 0.705)]
M_HALF_WIDTH = 0.066

SHADOW_OFFSET = (0.0, 0.022)
SHADOW_SOFTNESS = 0.045
SHADOW_STRENGTH = 0.28

# Gradient end points (sRGB): violet at the top-left, teal at the bottom-right.
GRADIENT_START = (110, 72, 238)
GRADIENT_END = (20, 182, 200)
SHEEN_STRENGTH = 0.10

ICON_SIZE_FOR_WINDOW = 32


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def smoothstep(edge0, edge1, v):
    t = clamp01((v - edge0) / (edge1 - edge0))
    return t * t * (3.0 - 2.0 * t)


def rounded_box_distance(x, y):
    half = 0.5 - TILE_MARGIN
    qx = abs(x - 0.5) - (half - TILE_CORNER)
    qy = abs(y - 0.5) - (half - TILE_CORNER)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - TILE_CORNER


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def glyph_distance(x, y):
    best = math.inf
    for (ax, ay), (bx, by) in zip(M_POINTS, M_POINTS[1:]):
        best = min(best, segment_distance(x, y, ax, ay, bx, by))
    return best - M_HALF_WIDTH


def coverage(distance, pixel):
    # A distance of half a pixel either side of the edge maps linearly to 0..1,
    # which is the exact coverage of a straight edge crossing the pixel.
    return clamp01(0.5 - distance / pixel)


def mix(a, b, t):
    return a + (b - a) * t


def render(size):
    """Returns the logo as non-premultiplied RGBA bytes, rows top to bottom."""
    pixel = 1.0 / size
    out = bytearray(size * size * 4)
    for row in range(size):
        y = (row + 0.5) * pixel
        for col in range(size):
            x = (col + 0.5) * pixel
            alpha = coverage(rounded_box_distance(x, y), pixel)
            if alpha <= 0.0:
                continue

            # Diagonal gradient with a gentle lightening towards the top edge.
            t = clamp01((x + y) * 0.5)
            sheen = SHEEN_STRENGTH * (1.0 - smoothstep(0.0, 0.6, y))
            rgb = [mix(GRADIENT_START[i], GRADIENT_END[i], t) for i in range(3)]
            rgb = [mix(c, 255.0, sheen) for c in rgb]

            # The shadow blur never drops below a pixel so it stays soft at 32 px.
            soft = max(SHADOW_SOFTNESS, pixel)
            shadow_d = glyph_distance(x - SHADOW_OFFSET[0], y - SHADOW_OFFSET[1])
            shadow = SHADOW_STRENGTH * (1.0 - smoothstep(-soft, soft, shadow_d))
            rgb = [mix(c, 0.0, shadow) for c in rgb]

            ink = coverage(glyph_distance(x, y), pixel)
            rgb = [mix(c, 255.0, ink) for c in rgb]

            # Glyph and shadow lie wholly inside the tile, so the colour above is
            # already the straight (non-premultiplied) colour and the tile's
            # coverage alone is the alpha.
            i = (row * size + col) * 4
            out[i] = round(rgb[0])
            out[i + 1] = round(rgb[1])
            out[i + 2] = round(rgb[2])
            out[i + 3] = round(alpha * 255.0)
    return bytes(out)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(size, rgba):
    stride = size * 4
    # Filter type 1 (Sub) on every row: the smooth gradient makes neighbouring
    # differences tiny, which deflate packs far better than raw samples.
    raw = bytearray()
    for row in range(size):
        line = rgba[row * stride:(row + 1) * stride]
        raw.append(1)
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            raw.append((line[i] - left) & 0xFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def encode_ico(images):
    """images: list of (size, png bytes); Windows accepts PNG payloads in ICO."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = bytearray()
    payload = bytearray()
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 encodes 256 in the one-byte fields
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        payload += png
        offset += len(png)
    return header + bytes(entries) + bytes(payload)


def encode_icns(entries):
    """entries: list of (four-character type, png bytes)."""
    body = bytearray()
    for kind, png in entries:
        body += kind + struct.pack(">I", len(png) + 8) + png
    return b"icns" + struct.pack(">I", len(body) + 8) + bytes(body)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    print(f"wrote {path} ({len(data)} bytes)")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "icons")
    out_dir = os.path.normpath(out_dir)
    os.makedirs(out_dir, exist_ok=True)

    pixels = {size: render(size) for size in (32, 128, 256)}
    pngs = {size: encode_png(size, rgba) for size, rgba in pixels.items()}

    write(os.path.join(out_dir, "32x32.png"), pngs[32])
    write(os.path.join(out_dir, "128x128.png"), pngs[128])
    write(os.path.join(out_dir, "128x128@2x.png"), pngs[256])
    write(os.path.join(out_dir, "256x256.png"), pngs[256])
    write(os.path.join(out_dir, "icon.ico"), encode_ico([(s, pngs[s]) for s in (32, 128, 256)]))
    write(os.path.join(out_dir, "icon.icns"),
          encode_icns([(b"icp5", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]))

    # The window icon compiled into the program: the very same pixels as
    # 32x32.png, stored raw so the program never needs a PNG decoder.
    window_icon = pixels[ICON_SIZE_FOR_WINDOW]
    assert len(window_icon) == 4096
    write(os.path.join(out_dir, "icon-32.rgba"), window_icon)


if __name__ == "__main__":
    main()
