#!/usr/bin/env python3
"""Draws the regions example's test picture: a 160 x 120, 24-bit bitmap of an
instrument dial whose thin white needle is the only pixel run at full
brightness. Run it from the repository root to rewrite examples/testpicture.bmp;
the output is the same byte for byte on every run."""
import math
import struct
import sys

WIDTH, HEIGHT = 160, 120
CX, CY, RADIUS = 64.0, 60.0, 50.0
NEEDLE_DEGREES = 40.0  # clockwise from twelve o'clock


def lcg(seed):
    state = seed
    while True:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        yield state


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    u = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    u = min(1.0, max(0.0, u))
    qx, qy = ax + u * dx - px, ay + u * dy - py
    return math.hypot(qx, qy)


def draw():
    rnd = lcg(1998)
    # top-down rows of (r, g, b)
    pixels = [[(0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    a = math.radians(NEEDLE_DEGREES)
    tip = (CX + 0.86 * RADIUS * math.sin(a), CY - 0.86 * RADIUS * math.cos(a))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            grain = next(rnd) % 9 - 4
            d = math.hypot(x - CX, y - CY)
            if d > RADIUS:
                # a wooden panel with a soft light from the upper left
                shade = 120 - int(40 * (x + y) / (WIDTH + HEIGHT))
                stripe = 6 if (y // 3) % 4 == 0 else 0
                r, g, b = shade + 30 + stripe, shade + 5 + stripe, shade - 30 + stripe
            elif d > RADIUS - 4:
                bezel = 150 + int(40 * (CY - y) / RADIUS)  # lit from above
                r = g = b = bezel
            else:
                face = 38 + int(10 * (1 - d / RADIUS))
                r, g, b = face, face + 2, face + 6
            pixels[y][x] = (r + grain, g + grain, b + grain)
    # twelve tick marks on the face
    for k in range(12):
        t = math.radians(30 * k)
        ax, ay = CX + 0.74 * RADIUS * math.sin(t), CY - 0.74 * RADIUS * math.cos(t)
        bx, by = CX + 0.88 * RADIUS * math.sin(t), CY - 0.88 * RADIUS * math.cos(t)
        for y in range(HEIGHT):
            for x in range(WIDTH):
                if segment_distance(x, y, ax, ay, bx, by) <= 0.9:
                    pixels[y][x] = (150, 150, 146)
    # the needle: a one-pixel core at full white, a darker fringe around it
    for y in range(HEIGHT):
        for x in range(WIDTH):
            d = segment_distance(x, y, CX, CY, tip[0], tip[1])
            if d <= 0.6:
                pixels[y][x] = (255, 255, 255)
            elif d <= 1.3:
                r, g, b = pixels[y][x]
                w = (1.3 - d) / 0.7 * 0.7
                pixels[y][x] = tuple(int(c + w * (225 - c)) for c in (r, g, b))
    # the hub over the needle's root
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if math.hypot(x - CX, y - CY) <= 3.5:
                pixels[y][x] = (90, 90, 95)
    return pixels


def clamp(v):
    return max(0, min(254, v))


def write_bmp(path, pixels):
    row_bytes = (WIDTH * 3 + 3) & ~3
    image_size = row_bytes * HEIGHT
    header = struct.pack("<2sIHHI", b"BM", 54 + image_size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, image_size, 2835, 2835, 0, 0)
    body = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom row first
        row = bytearray()
        for r, g, b in pixels[y]:
            if (r, g, b) != (255, 255, 255):
                r, g, b = clamp(r), clamp(g), clamp(b)
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        body += row
    with open(path, "wb") as f:
        f.write(header + info + body)


if __name__ == "__main__":
    write_bmp(sys.argv[1] if len(sys.argv) > 1 else "examples/testpicture.bmp", draw())
