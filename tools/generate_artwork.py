#!/usr/bin/env python3
"""Draws the program's icons and loader animation.

Run from anywhere:  python3 tools/generate_artwork.py
Writes icons/*.png and gifs/loader.gif into SourceFiles/branch/resources. Only Python's
standard library is used, so the artwork can be redrawn on any machine; the
output is committed, the build never runs this.

Every image is drawn at the size it is shown at, with 4 x 4 samples per pixel
for smooth edges, and once more at twice that size as NAME@2x.png for screens
scaled to 200 % (the widgets pick that one where the screen needs it).
"""

import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "SourceFiles", "branch",
                    "resources")
SS = 4  # samples per pixel along each axis

# Palette shared with the style sheets.
BLUE = "#0A7CFF"
NAVY = "#072D57"
SLATE = "#557192"
GREEN = "#2EAD5B"
RED = "#E64343"
ORANGE = "#F28C1E"
STEP_GREY = "#A9B8CB"
LIGHT_GREY = "#B3BAC3"
WHITE = "#FFFFFF"


def rgb(hex_colour, alpha=1.0):
    h = hex_colour.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, alpha)


# ---------------------------------------------------------------- shapes
# A shape is a function (x, y) -> bool in pixel coordinates; pixel (i, j)
# covers [i, i + 1) x [j, j + 1).

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    half = width / 2.0
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= half


def _segment_distance(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length2))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def polyline(points, width):
    """Stroke through the points with round caps and joins."""
    half = width / 2.0
    segments = list(zip(points, points[1:]))

    def inside(x, y):
        for (x0, y0), (x1, y1) in segments:
            if _segment_distance(x, y, x0, y0, x1, y1) <= half:
                return True
        return False
    return inside


def arc_points(cx, cy, rx, ry, start_deg, end_deg, steps=24):
    """Points along an arc; angles clockwise from twelve o'clock."""
    points = []
    for k in range(steps + 1):
        a = math.radians(start_deg + (end_deg - start_deg) * k / steps)
        points.append((cx + rx * math.sin(a), cy - ry * math.cos(a)))
    return points


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


# ---------------------------------------------------------------- canvas

class Canvas:
    def __init__(self, width, height, scale=1):
        """width and height in shape units; scale device pixels per unit."""
        self.scale = scale
        self.width = width * scale
        self.height = height * scale
        # premultiplied RGBA, 0..1
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(self.width * self.height)]

    def fill(self, shape, colour):
        r, g, b, a = colour
        step = 1.0 / SS
        k = 1.0 / self.scale
        for j in range(self.height):
            for i in range(self.width):
                hits = 0
                for sy in range(SS):
                    y = (j + (sy + 0.5) * step) * k
                    for sx in range(SS):
                        if shape((i + (sx + 0.5) * step) * k, y):
                            hits += 1
                if not hits:
                    continue
                cov = a * hits / (SS * SS)
                p = self.px[j * self.width + i]
                keep = 1.0 - cov
                p[0] = r * cov + p[0] * keep
                p[1] = g * cov + p[1] * keep
                p[2] = b * cov + p[2] * keep
                p[3] = cov + p[3] * keep
        return self

    def rgba_rows(self):
        rows = []
        for j in range(self.height):
            row = bytearray()
            for i in range(self.width):
                r, g, b, a = self.px[j * self.width + i]
                if a <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes(int(round(min(1.0, c / a) * 255)) for c in (r, g, b))
                row.append(int(round(a * 255)))
            rows.append(bytes(row))
        return rows

    def save_png(self, path):
        raw = b"".join(b"\0" + row for row in self.rgba_rows())

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(path, "wb") as out:
            out.write(data)


# ---------------------------------------------------------------- GIF

def _lzw(indices, min_code_size=8):
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bits = 0
    nbits = 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def fresh():
        return {}, end + 1, min_code_size + 1

    table, next_code, size = fresh()
    emit(clear, size)
    prefix = indices[0]
    for c in indices[1:]:
        key = (prefix, c)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix, size)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, next_code, size = fresh()
        prefix = c
    emit(prefix, size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def save_gif(path, width, height, frames, palette, delay_cs, transparent_index):
    """frames: lists of palette indices, row by row; loops forever."""
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0xF7, transparent_index, 0)
    for colour in palette:
        data += bytes(colour)
    data += bytes(3 * (256 - len(palette)))
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame in frames:
        # disposal 2: each frame starts from a cleared (transparent) screen
        data += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, (2 << 2) | 1, delay_cs,
                            transparent_index, 0)
        data += struct.pack("<BHHHHB", 0x2C, 0, 0, width, height, 0)
        data.append(8)
        encoded = _lzw(frame)
        for k in range(0, len(encoded), 255):
            block = encoded[k:k + 255]
            data.append(len(block))
            data += block
        data.append(0)
    data.append(0x3B)
    with open(path, "wb") as out:
        out.write(data)


# ---------------------------------------------------------------- artwork

def icon(name, width, height, *layers):
    for scale, suffix in ((1, ""), (2, "@2x")):
        canvas = Canvas(width, height, scale)
        for shape, colour in layers:
            canvas.fill(shape, colour)
        stem, ext = os.path.splitext(name)
        canvas.save_png(os.path.join(HERE, "icons", stem + suffix + ext))


def status_icons():
    icon("waiting.png", 24, 24,
         (ring(12, 12, 9.25, 1.5), rgb(LIGHT_GREY)),
         (polyline([(12, 7.2), (12, 12), (15.2, 13.8)], 1.5), rgb(LIGHT_GREY)))
    icon("success.png", 24, 24,
         (circle(12, 12, 10), rgb(GREEN)),
         (polyline([(7.4, 12.4), (10.5, 15.4), (16.6, 9.0)], 2.0), rgb(WHITE)))
    icon("failed.png", 24, 24,
         (circle(12, 12, 10), rgb(RED)),
         (polyline([(8.4, 8.4), (15.6, 15.6)], 2.0), rgb(WHITE)),
         (polyline([(15.6, 8.4), (8.4, 15.6)], 2.0), rgb(WHITE)))
    icon("warning.png", 24, 24,
         (circle(12, 12, 10), rgb(ORANGE)),
         (polyline([(12, 6.8), (12, 13.2)], 2.2), rgb(WHITE)),
         (circle(12, 16.8, 1.3), rgb(WHITE)))


def step_icons():
    icon("default-step.png", 20, 20,
         (circle(10, 10, 8.5), rgb(WHITE)),
         (ring(10, 10, 8.25, 1.5), rgb(STEP_GREY)))
    icon("focus-step.png", 20, 20,
         (circle(10, 10, 8.5), rgb(WHITE)),
         (ring(10, 10, 8.25, 1.5), rgb(BLUE)),
         (circle(10, 10, 4.0), rgb(BLUE)))
    icon("success-step.png", 20, 20,
         (circle(10, 10, 9.0), rgb(BLUE)),
         (polyline([(6.0, 10.3), (8.8, 13.0), (14.2, 7.5)], 1.8), rgb(WHITE)))
    # A step that ended in failure: the red cross of the status rows' failed.png.
    icon("failed-step.png", 20, 20,
         (circle(10, 10, 9.0), rgb(RED)),
         (polyline([(7.0, 7.0), (13.0, 13.0)], 1.8), rgb(WHITE)),
         (polyline([(13.0, 7.0), (7.0, 13.0)], 1.8), rgb(WHITE)))
    # The connecting line sits under the centre of the 20 px step circle.
    for name, colour in (("default-line.png", STEP_GREY), ("focus-line.png", BLUE)):
        icon(name, 20, 28, (rounded_rect(9, 3, 11, 25, 1), rgb(colour)))


def kit_icons():
    chevron_down = [(3.2, 5.0), (6.5, 8.3), (9.8, 5.0)]
    chevron_up = [(x, 13 - y) for x, y in chevron_down]
    icon("expand-down.png", 13, 13, (polyline(chevron_down, 1.6), rgb(SLATE)))
    icon("expand-up.png", 13, 13, (polyline(chevron_up, 1.6), rgb(SLATE)))
    icon("about.png", 18, 18,
         (ring(9, 9, 7.5, 1.3), rgb("#8FA2B8")),
         (circle(9, 5.6, 1.1), rgb("#8FA2B8")),
         (polyline([(9, 8.3), (9, 12.7)], 1.6), rgb("#8FA2B8")))
    # A USB token: metal plug on the left, red body with a label and a lamp.
    icon("smartcard-rutoken.png", 35, 18,
         (rounded_rect(1.0, 5.0, 10.0, 13.0, 1.0), rgb("#B8C0CA")),
         (rounded_rect(3.0, 7.0, 5.0, 8.5, 0.3), rgb("#6F7B88")),
         (rounded_rect(3.0, 9.5, 5.0, 11.0, 0.3), rgb("#6F7B88")),
         (rounded_rect(8.5, 2.0, 34.0, 16.0, 4.0), rgb("#D3263A")),
         (rounded_rect(13.0, 6.5, 25.0, 11.5, 2.5), rgb(WHITE, 0.85)),
         (circle(29.5, 9.0, 1.8), rgb(WHITE)))
    # A chip card: dark card, gold contact pad, a stripe of text lines.
    icon("smartcard-jacarta.png", 35, 18,
         (rounded_rect(2.5, 1.0, 32.5, 17.0, 2.5), rgb("#1F4E79")),
         (rounded_rect(6.0, 5.0, 14.0, 11.5, 1.5), rgb("#E8B64C")),
         (polyline([(6.5, 8.25), (13.5, 8.25)], 0.7), rgb("#A87C1F")),
         (polyline([(10.0, 5.5), (10.0, 11.0)], 0.7), rgb("#A87C1F")),
         (polyline([(18.0, 6.5), (29.0, 6.5)], 1.4), rgb("#9CC3E8")),
         (polyline([(18.0, 10.0), (26.0, 10.0)], 1.4), rgb("#9CC3E8")),
         (polyline([(6.0, 14.0), (21.0, 14.0)], 1.0), rgb("#6E93B8")))
    icon("button-arrow.png", 24, 24,
         (polyline([(6.0, 12.0), (17.5, 12.0)], 2.0), rgb(WHITE)),
         (polyline([(13.0, 7.5), (17.5, 12.0), (13.0, 16.5)], 2.0), rgb(WHITE)))


def browser_icons():
    """Plain lettered badges: our own marks, not the vendors' logos."""
    w = 2.3
    letters = {
        # Я
        "yandex.png": ("#FC3F1D", [
            [(14.5, 6.6), (14.5, 17.4)],
            [(14.5, 6.6), (11.3, 6.6)] + arc_points(11.3, 9.6, 3.0, 3.0, 0, -180)[1:] +
            [(14.5, 12.6)],
            [(11.8, 12.6), (8.6, 17.4)]]),
        # G
        "chrome.png": ("#1A73E8", [
            arc_points(12, 12, 5.4, 5.6, 45, -270) + [(12.6, 12.0)]]),
        # F
        "firefox.png": ("#F26B1D", [
            [(15.6, 6.6), (9.4, 6.6), (9.4, 17.4)],
            [(9.4, 11.9), (14.4, 11.9)]]),
        # O
        "opera.png": ("#A8141E", [arc_points(12, 12, 4.4, 5.6, 0, 360, 48)]),
        # E
        "microsoft-edge.png": ("#0F8C7E", [
            [(15.6, 6.6), (9.4, 6.6), (9.4, 17.4), (15.6, 17.4)],
            [(9.4, 12.0), (14.6, 12.0)]]),
        # C
        "chromium-browser.png": ("#4A8FE0", [arc_points(12, 12, 5.4, 5.6, 45, -225)]),
        # V
        "vivaldi.png": ("#E8474B", [[(7.8, 6.8), (12.0, 17.4), (16.2, 6.8)]]),
    }
    for name, (colour, strokes) in letters.items():
        layers = [(circle(12, 12, 11), rgb(colour))]
        layers += [(polyline(points, w), rgb(WHITE)) for points in strokes]
        icon(name, 24, 24, *layers)


def loader():
    """A blue arc running round a pale track, twelve frames a turn."""
    size, frames, arc = 24, 12, 100
    track, head = rgb("#DCE6F2"), rgb(BLUE)
    step = 1.0 / SS
    white = (255, 255, 255)

    def mix(c0, c1, t):
        return tuple(int(round(a + (b - a) * t)) for a, b in zip(c0, c1))

    track_rgb = tuple(int(c * 255) for c in track[:3])
    head_rgb = tuple(int(c * 255) for c in head[:3])
    # index 0 transparent; then 15 track levels x 17 arc levels, matted on white
    palette = [white]
    levels = {}
    for t in range(15):
        for h in range(17):
            levels[(t, h)] = len(palette)
            palette.append(mix(mix(white, track_rgb, t / 14.0), head_rgb, h / 16.0))
    track_shape = ring(12, 12, 9.0, 2.5)
    out = []
    for f in range(frames):
        start = f * 360.0 / frames
        head_shape = polyline(arc_points(12, 12, 9.0, 9.0, start, start + arc), 2.5)
        indices = []
        for j in range(size):
            for i in range(size):
                t_hits = h_hits = 0
                for sy in range(SS):
                    y = j + (sy + 0.5) * step
                    for sx in range(SS):
                        x = i + (sx + 0.5) * step
                        if head_shape(x, y):
                            h_hits += 1
                        elif track_shape(x, y):
                            t_hits += 1
                total = (t_hits + h_hits) / (SS * SS)
                if total < 0.25:
                    indices.append(0)
                    continue
                t = round(14 * t_hits / (SS * SS))
                h = round(16 * h_hits / (SS * SS))
                indices.append(levels[(t, h)])
        out.append(indices)
    save_gif(os.path.join(HERE, "gifs", "loader.gif"), size, size, out, palette, 7, 0)


def main():
    os.makedirs(os.path.join(HERE, "icons"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "gifs"), exist_ok=True)
    status_icons()
    step_icons()
    kit_icons()
    browser_icons()
    loader()


if __name__ == "__main__":
    main()
