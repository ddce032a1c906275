#!/usr/bin/env python3
"""Writes a benchmark workload for dartolk: a private listing and an upload list.

The private listing has 2000 lines: about 1500 entry lines in the board's layout and
continuation lines of description. The upload list has the given number of lines, about one
in ten naming a private file. With --shape uniform (the default) every line has 53
characters plus CR LF; with --shape real their lengths are drawn from the lines of real
board listings, those of the folder --listings (../shared/realdata beside the repository),
read from there: each line of at most 79 characters, the width of a listing on the screen,
as often as it occurs there. The keep map says which lines are kept, one bit a line from the
lowest bit of its first byte on; the length map (written for the real shape only) gives each
line's length in characters, one byte a line: both are for the benchmark's floor copy. The
same seed gives the same files byte for byte.

    bench/generate.py --lines 2000000 --seed 1 DIR
        (writes DIR/PRIVATE.DIR, DIR/UPLOAD.LST, DIR/UPLOAD.KEEP)
    bench/generate.py --lines 200000 --shape real DIR
        (and DIR/UPLOAD.LENGTHS)
"""
import argparse
import os
import random

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
EXTENSIONS = ["ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "LBR", "DOC"]
WORDS = ("door game utility archive text editor terminal program update fix patch "
         "graphics sound driver mail reader offline network board list").split()


def file_name(rnd):
    stem = "".join(rnd.choice(LETTERS) for _ in range(rnd.randint(3, 8)))
    return f"{stem}.{rnd.choice(EXTENSIONS)}"


def description(rnd, width):
    text = " ".join(rnd.choice(WORDS) for _ in range(12)).capitalize()
    return text[:width]


def entry(rnd, name, width):
    date = f"{rnd.randint(1, 12):02d}-{rnd.randint(1, 28):02d}-{rnd.randint(88, 99):02d}"
    line = f"{name:<12} {rnd.randint(100, 999999):>8}  {date}  "
    return line + description(rnd, width - len(line))


REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REAL_LISTINGS = os.path.join(os.path.dirname(REPOSITORY), "shared", "realdata")
WIDEST_LISTING_LINE = 79


def real_lengths(folder):
    """The length of every line of at most WIDEST_LISTING_LINE characters in the listings of
    `folder` (each file's text up to a Ctrl-Z), as often as it occurs."""
    lengths = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".md"):
            continue
        with open(os.path.join(folder, name), "rb") as listing:
            text = listing.read().split(b"\x1a")[0]
        for line in text.split(b"\n"):
            length = len(line.rstrip(b"\r"))
            if 0 < length <= WIDEST_LISTING_LINE:
                lengths.append(length)
    if not lengths:
        raise SystemExit(f"no listing lines in {folder}")
    return lengths


def shaped(line, length):
    """An entry line cut or filled out with description to `length` characters."""
    while len(line) < length:
        line += " " + WORDS[(len(line) * 7) % len(WORDS)]
    return line[:length]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=2_000_000, help="upload list lines")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--shape", choices=("uniform", "real"), default="uniform",
                        help="lines of 53 characters, or of the lengths of real listings")
    parser.add_argument("--listings", default=REAL_LISTINGS,
                        help="the real listings that --shape real draws lengths from")
    parser.add_argument("directory")
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    os.makedirs(args.directory, exist_ok=True)

    names = set()
    while len(names) < 5000:
        names.add(file_name(rnd))
    names = sorted(names)
    rnd.shuffle(names)
    private, public = names[:1500], names[1500:]

    listing = ["Varnel BBS - private uploads", "path: C:\\PCB\\PRIVATE",
               "Name           Size      Date    Description",
               "============ ========  ========  ====="]
    for name in private:
        listing.append(entry(rnd, name, 75))
        if len(listing) < 2000 and rnd.random() < 0.33:
            listing.append(" " * 31 + "| " + description(rnd, 40))
    while len(listing) < 2000:
        listing.append(" " * 31 + "| " + description(rnd, 40))
    listing = listing[:2000]
    with open(os.path.join(args.directory, "PRIVATE.DIR"), "wb") as out:
        out.write(("\r\n".join(listing) + "\r\n").encode() + b"\x1a")

    # A pool of ready lines keeps the generator fast; the choice among them stays random.
    # A real-shaped line takes its length from a real listing's line; a private one at
    # least the name's twelve characters.
    if args.shape == "uniform":
        lengths = [53]
    else:
        lengths = real_lengths(args.listings)
    private_pool = [entry(rnd, name, WIDEST_LISTING_LINE) for name in private]
    public_pool = [entry(rnd, name, WIDEST_LISTING_LINE) for name in public * 4]
    keep = bytearray((args.lines + 7) // 8)
    line_lengths = bytearray(args.lines)
    with open(os.path.join(args.directory, "UPLOAD.LST"), "wb", buffering=1 << 20) as out:
        batch = []
        for line in range(args.lines):
            kept = rnd.random() >= 0.1
            pool = public_pool if kept else private_pool
            keep[line // 8] |= kept << (line % 8)
            chosen = pool[int(rnd.random() * len(pool))]
            length = 53 if len(lengths) == 1 else lengths[int(rnd.random() * len(lengths))]
            length = length if kept else max(length, 12)
            line_lengths[line] = length
            batch.append(shaped(chosen, length) + "\r\n")
            if len(batch) == 10000:
                out.write("".join(batch).encode())
                batch.clear()
        out.write("".join(batch).encode())
    if args.shape == "real":
        with open(os.path.join(args.directory, "UPLOAD.LENGTHS"), "wb") as out:
            out.write(line_lengths)
    with open(os.path.join(args.directory, "UPLOAD.KEEP"), "wb") as out:
        out.write(keep)


if __name__ == "__main__":
    main()
