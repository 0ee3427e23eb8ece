#!/usr/bin/env python3
"""Draws the program's own pictures (Python standard library only; the output is deterministic):

  resources/banner.bmp      120 x 250, 24 bits per pixel, uncompressed, bottom-up: a dark blue to
                            teal gradient with a few soft shapes; the top and middle stay calm and
                            dark so the white product title drawn over it reads well.
  resources/downloader.ico  256 (PNG inside), 48, 32 and 16 px, 32 bits per pixel with alpha:
                            a down arrow into a tray.

Usage: make_art.py [--out DIR]   (default: the checkout's resources/ folder)
"""
import argparse
import struct
import zlib
from pathlib import Path

# --- Shapes in the unit square (x to the right, y down) -------------------------------------------


def polygon(points):
    """An inside test for a simple polygon (even-odd rule)."""
    def inside(x, y):
        hit = False
        for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_outer, r_inner):
    return lambda x, y: r_inner * r_inner <= (x - cx) ** 2 + (y - cy) ** 2 <= r_outer * r_outer


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def lerp(a, b, t):
    return tuple(round(p + (q - p) * t) for p, q in zip(a, b))


def smoothstep(t):
    t = min(max(t, 0.0), 1.0)
    return t * t * (3 - 2 * t)


def coverage(shape, px, py, scale, samples):
    """Share of the pixel (px, py) that the shape covers, the shape's coordinates being pixel
    coordinates times scale."""
    hits = 0
    for j in range(samples):
        for i in range(samples):
            if shape((px + (i + 0.5) / samples) * scale, (py + (j + 0.5) / samples) * scale):
                hits += 1
    return hits / (samples * samples)


# --- The glyph: a down arrow into a tray ----------------------------------------------------------

TRAY = union(rounded_rect(0.10, 0.58, 0.23, 0.91, 0.05),   # left wall
             rounded_rect(0.77, 0.58, 0.90, 0.91, 0.05),   # right wall
             rounded_rect(0.10, 0.78, 0.90, 0.91, 0.05))   # floor
ARROW = union(rounded_rect(0.41, 0.06, 0.59, 0.48, 0.03),  # shaft
              polygon([(0.22, 0.42), (0.78, 0.42), (0.50, 0.72)]))  # head

TRAY_COLOR = (22, 44, 96)
ARROW_TOP = (40, 200, 205)
ARROW_BOTTOM = (0, 120, 150)


def icon_pixels(size):
    """size x size RGBA rows, top row first."""
    samples = 8 if size <= 48 else 4
    rows = []
    for py in range(size):
        row = []
        arrow_color = lerp(ARROW_TOP, ARROW_BOTTOM, smoothstep((py + 0.5) / size / 0.72))
        for px in range(size):
            tray = coverage(TRAY, px, py, 1 / size, samples)
            arrow = coverage(ARROW, px, py, 1 / size, samples)
            alpha = min(1.0, tray + arrow)  # the two shapes do not overlap
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            color = tuple(round((t * tray + a * arrow) / alpha) for t, a in zip(TRAY_COLOR, arrow_color))
            row.append(color + (round(alpha * 255),))
        rows.append(row)
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib_icon_bytes(rows):
    """A 32-bit icon image: BITMAPINFOHEADER (double height), BGRA rows bottom-up, AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colors = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:  # transparent where a renderer ignores alpha
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + colors + bytes(mask)


def ico_bytes(sizes=(256, 48, 32, 16)):
    images = [png_bytes(icon_pixels(s)) if s == 256 else dib_icon_bytes(icon_pixels(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


# --- The banner -----------------------------------------------------------------------------------

BANNER_WIDTH, BANNER_HEIGHT = 120, 250
TOP = (12, 24, 66)       # dark navy
BOTTOM = (0, 112, 122)   # teal
WHITE = (255, 255, 255)

# (shape in banner pixel coordinates, colour, opacity), painted in order.
BANNER_SHAPES = [
    (circle(128, 4, 62), WHITE, 0.06),
    (ring(128, 4, 46, 40), WHITE, 0.08),
    (circle(8, 52, 14), WHITE, 0.05),
    (polygon([(0, 200), (120, 155), (120, 175), (0, 220)]), WHITE, 0.06),
    (polygon([(0, 226), (120, 186), (120, 193), (0, 233)]), WHITE, 0.05),
]
GLYPH_LEFT, GLYPH_TOP, GLYPH_SIZE = 72, 204, 36


def banner_glyph(x, y):
    """The icon's glyph, small, in the lower right of the banner, below where the title goes."""
    u = (x - GLYPH_LEFT) / GLYPH_SIZE
    v = (y - GLYPH_TOP) / GLYPH_SIZE
    return 0 <= u <= 1 and 0 <= v <= 1 and (TRAY(u, v) or ARROW(u, v))


def banner_pixels():
    rows = []
    for py in range(BANNER_HEIGHT):
        t = smoothstep(py / (BANNER_HEIGHT - 1) * 1.1 - 0.05)
        row = []
        for px in range(BANNER_WIDTH):
            # a faint sideways shading keeps the flat gradient from looking banded
            color = lerp(TOP, BOTTOM, min(1.0, t + 0.06 * px / BANNER_WIDTH))
            for shape, paint, opacity in BANNER_SHAPES + [(banner_glyph, WHITE, 0.30)]:
                share = coverage(shape, px, py, 1, 4) * opacity
                if share:
                    color = tuple(round(c + (p - c) * share) for c, p in zip(color, paint))
            row.append(color)
        rows.append(row)
    return rows


def bmp_bytes(rows):
    """An uncompressed bottom-up 24-bit BMP."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b"".join(bytes(c for (r, g, b) in row for c in (b, g, r)).ljust(stride, b"\x00")
                      for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return file_header + info + pixels


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=str(Path(__file__).resolve().parents[2] / "resources"))
    out = Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "banner.bmp").write_bytes(bmp_bytes(banner_pixels()))
    (out / "downloader.ico").write_bytes(ico_bytes())
    print("wrote %s and %s" % (out / "banner.bmp", out / "downloader.ico"))


if __name__ == "__main__":
    main()
