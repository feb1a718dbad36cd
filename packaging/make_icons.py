#!/usr/bin/env python3
"""Draws Trevanik's icon: the scalable SVG and the 48 and 16 pixel PNGs of the hicolor theme, and
the Windows program's icon file (16, 32, 48 and 256 pixels, each a PNG within it).

One list of shapes, in a 48 x 48 box, feeds both the SVG and the rasteriser, so the pictures
cannot drift apart. The PNGs are rendered here (8 x 8 samples a pixel) with nothing but the
standard library: run `python3 packaging/make_icons.py` after changing a shape.
"""

import math
import pathlib
import struct
import zlib

BOX = 48.0
FRAME = (123, 158, 189)   # the frame colour of the program's flat look
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)
SKY = (156, 195, 230)
HILL = (60, 150, 70)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def fmt(value):
    return f"{value:g}"


def rgb(colour):
    return "#%02x%02x%02x" % colour


class RoundRect:
    def __init__(self, box, radius, colour):
        self.box, self.radius, self.colour = box, radius, colour

    def contains(self, x, y):
        return inside_round_rect(x, y, *self.box, self.radius)

    def svg(self):
        x0, y0, x1, y1 = self.box
        return (f'<rect x="{fmt(x0)}" y="{fmt(y0)}" width="{fmt(x1 - x0)}" height="{fmt(y1 - y0)}" '
                f'rx="{fmt(self.radius)}" fill="{rgb(self.colour)}"/>')


class Ring:
    """The band of a rounded rectangle's outline, `width` wide, lying inside `box`."""

    def __init__(self, box, radius, width, colour):
        self.box, self.radius, self.width, self.colour = box, radius, width, colour

    def contains(self, x, y):
        x0, y0, x1, y1 = self.box
        w = self.width
        return (inside_round_rect(x, y, x0, y0, x1, y1, self.radius) and
                not inside_round_rect(x, y, x0 + w, y0 + w, x1 - w, y1 - w, self.radius - w))

    def svg(self):
        x0, y0, x1, y1 = self.box
        h = self.width / 2
        return (f'<rect x="{fmt(x0 + h)}" y="{fmt(y0 + h)}" width="{fmt(x1 - x0 - 2 * h)}" '
                f'height="{fmt(y1 - y0 - 2 * h)}" rx="{fmt(self.radius - h)}" fill="none" '
                f'stroke="{rgb(self.colour)}" stroke-width="{fmt(self.width)}"/>')


class Polygon:
    def __init__(self, points, colour):
        self.points, self.colour = points, colour

    def contains(self, x, y):
        return inside_polygon(x, y, self.points)

    def svg(self):
        text = " ".join(f"{fmt(x)},{fmt(y)}" for x, y in self.points)
        return f'<polygon points="{text}" fill="{rgb(self.colour)}"/>'


class Circle:
    def __init__(self, centre, radius, colour):
        self.centre, self.radius, self.colour = centre, radius, colour

    def contains(self, x, y):
        cx, cy = self.centre
        return (x - cx) ** 2 + (y - cy) ** 2 <= self.radius ** 2

    def svg(self):
        cx, cy = self.centre
        return (f'<circle cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(self.radius)}" '
                f'fill="{rgb(self.colour)}"/>')


def bar(start, end, width, colour):
    """A straight stroke with square ends, as a polygon."""
    (ax, ay), (bx, by) = start, end
    length = math.hypot(bx - ax, by - ay)
    nx, ny = -(by - ay) / length * width / 2, (bx - ax) / length * width / 2
    return Polygon([(round(ax + nx, 3), round(ay + ny, 3)), (round(bx + nx, 3), round(by + ny, 3)),
                    (round(bx - nx, 3), round(by - ny, 3)), (round(ax - nx, 3), round(ay - ny, 3))],
                   colour)


def corner(x, y, dx, dy, length, width, colour):
    """An L-shaped mark of the target frame, its outer corner at (x, y), opening towards dx, dy."""
    return Polygon([(x, y), (x + dx * length, y), (x + dx * length, y + dy * width),
                    (x + dx * width, y + dy * width), (x + dx * width, y + dy * length),
                    (x, y + dy * length)], colour)


def shapes(size=48):
    """A small picture in the lower left, stretched along the yellow arrow to the white frame.

    Below 32 pixels the frame's corner marks and the sun would only blur, so the small icon keeps
    the picture and a bolder arrow, laid on whole pixels.
    """
    if size < 32:
        return [
            RoundRect((0, 0, 48, 48), 6, BLACK),
            Ring((0, 0, 48, 48), 6, 3, FRAME),
            RoundRect((6, 21, 27, 42), 0, SKY),
            Polygon([(6, 42), (6, 33), (12, 27), (18, 33), (27, 33), (27, 42)], HILL),
            bar((19.5, 28.5), (33, 15), 6, YELLOW),
            Polygon([(42, 6), (42, 24), (24, 6)], YELLOW),
        ]
    return [
        RoundRect((1, 1, 47, 47), 7, BLACK),
        Ring((1, 1, 47, 47), 7, 2.5, FRAME),
        corner(8, 8, 1, 1, 9, 3, WHITE),
        corner(40, 8, -1, 1, 9, 3, WHITE),
        corner(40, 40, -1, -1, 9, 3, WHITE),
        corner(8, 40, 1, -1, 9, 3, WHITE),
        RoundRect((8, 22, 26, 40), 1.5, SKY),
        Circle((13, 27), 2.5, YELLOW),
        Polygon([(8, 40), (8, 34), (13, 30), (18, 35), (21, 33), (26, 37), (26, 40)], HILL),
        bar((20, 28), (33.5, 14.5), 4, YELLOW),
        Polygon([(39, 9), (38.2, 21.5), (26.5, 9.8)], YELLOW),
    ]


def render(size, samples=8):
    """Straight-alpha RGBA rows, each sample taking the colour of the last shape covering it."""
    scale = BOX / size
    layers = shapes(size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            red = green = blue = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for shape in layers:
                        if shape.contains(x, y):
                            colour = shape.colour
                    if colour is not None:
                        red += colour[0]
                        green += colour[1]
                        blue += colour[2]
                        covered += 1
            if covered:
                row += bytes((round(red / covered), round(green / covered), round(blue / covered),
                              round(255 * covered / (samples * samples))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    raw = b"".join(b"\x00" + row for row in rows)                  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    """An icon file of one PNG a size, as Windows takes them from Vista on."""
    images = [png(size, render(size)) for size in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        side = size if size < 256 else 0  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return header + entries + b"".join(images)


def svg():
    body = "\n".join("  " + shape.svg() for shape in shapes())
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">\n'
            '  <title>Trevanik</title>\n' + body + "\n</svg>\n")


def main():
    root = pathlib.Path(__file__).resolve().parent / "icons" / "hicolor"
    scalable = root / "scalable" / "apps"
    scalable.mkdir(parents=True, exist_ok=True)
    (scalable / "trevanik.svg").write_text(svg(), encoding="utf-8")
    for size in (48, 16):
        folder = root / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "trevanik.png").write_bytes(png(size, render(size)))
    windows = root.parent.parent / "windows"
    windows.mkdir(exist_ok=True)
    (windows / "trevanik.ico").write_bytes(ico((16, 32, 48, 256)))


if __name__ == "__main__":
    main()
