# Draws the strokes read from stdin (JSON: width, height, strokes of [width, erase, points])
# on an 8-bit grey image with ImageDraw, round joints and round ends, and prints the seconds
# of one whole render.
import json
import sys
import time

from PIL import Image, ImageDraw


def render(job):
    mask = Image.new("L", (job["width"], job["height"]), 0)
    draw = ImageDraw.Draw(mask)
    for stroke in job["strokes"]:
        width = stroke["width"]
        fill = 0 if stroke["erase"] else 255
        points = [tuple(p) for p in stroke["points"]]
        draw.line(points, fill=fill, width=width, joint="curve")
        r = width / 2
        for x, y in (points[0], points[-1]):
            draw.ellipse((x - r, y - r, x + r, y + r), fill=fill)
    return mask


def main():
    job = json.load(sys.stdin)
    start = time.perf_counter()
    mask = render(job)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "white": mask.histogram()[255]}))


if __name__ == "__main__":
    main()
