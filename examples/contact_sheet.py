#!/usr/bin/env python3
"""A contact sheet of an MPEG file: evenly spaced frames in a grid, each with
its frame number and time under it, written as PNG.

    python3 contact_sheet.py movie.vob sheet.png [--count 16] [--width 1280]

The file is opened with the fast index (a two-hour DVD is not scanned); each
frame is reached by a seek. Prints the caption and the place of every tile.
"""

import argparse
import math
from fractions import Fraction

from PIL import Image, ImageDraw

import tarvok

MARGIN = 8
CAPTION = 14


def display_aspect(info):
    """Width over height of the pictures as shown (their samples need not be square)."""
    aspect = Fraction(info["width"], info["height"])
    num, den = (int(v) for v in info["sample_aspect"].split(":"))
    return aspect * Fraction(num, den) if num and den else aspect


def contact_sheet(path, count=16, width=1280):
    """The sheet as a PIL image, and (caption, x, y) of each tile."""
    with tarvok.open(path, audio=False) as f:
        total = len(f)
        n = min(count, total)
        # The middle frame of each of n equal parts of the file.
        numbers = [(2 * k + 1) * total // (2 * n) for k in range(n)]
        columns = math.ceil(math.sqrt(n))
        rows = math.ceil(n / columns)
        tile_w = (width - MARGIN * (columns + 1)) // columns // 2 * 2
        tile_h = max(2, int(tile_w / display_aspect(f.info) + 1) // 2 * 2)
        sheet = Image.new("RGB", (width, MARGIN + rows * (tile_h + CAPTION + MARGIN)), (24, 24, 24))
        draw = ImageDraw.Draw(sheet)
        tiles = []
        for k, number in enumerate(numbers):
            frame = f.frame(number)
            x = MARGIN + (k % columns) * (tile_w + MARGIN)
            y = MARGIN + (k // columns) * (tile_h + CAPTION + MARGIN)
            picture = Image.fromarray(frame.rgb()).resize((tile_w, tile_h), Image.BICUBIC)
            sheet.paste(picture, (x, y))
            minutes, seconds = divmod(frame.time, 60)
            caption = f"#{frame.number} {int(minutes // 60)}:{int(minutes % 60):02d}:{seconds:06.3f}"
            draw.text((x, y + tile_h + 2), caption, fill=(232, 232, 232))
            tiles.append((caption, x, y))
    return sheet, tiles


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("output")
    parser.add_argument("--count", type=int, default=16)
    parser.add_argument("--width", type=int, default=1280)
    args = parser.parse_args()
    sheet, tiles = contact_sheet(args.file, args.count, args.width)
    sheet.save(args.output)
    print(f"{args.output}: {sheet.width}x{sheet.height}")
    for caption, x, y in tiles:
        print(f"{caption} at {x},{y}")


if __name__ == "__main__":
    main()
