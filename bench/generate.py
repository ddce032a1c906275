#!/usr/bin/env python3
"""Writes a benchmark workload for dartolk: a private listing and an upload list.

The private listing has 2000 lines: about 1500 entry lines in the board's layout and
continuation lines of description. The upload list has the given number of lines of 53
characters plus CR LF, about one in ten naming a private file. The keep map says which of
them are kept, one bit a line from the lowest bit of its first byte on, for the benchmark's
floor copy. The same seed gives the same files byte for byte.

    bench/generate.py --lines 2000000 --seed 1 DIR
        (writes DIR/PRIVATE.DIR, DIR/UPLOAD.LST, DIR/UPLOAD.KEEP)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=2_000_000, help="upload list lines")
    parser.add_argument("--seed", type=int, default=1)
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
    private_lines = [entry(rnd, name, 53).ljust(53) + "\r\n" for name in private]
    public_lines = [entry(rnd, name, 53).ljust(53) + "\r\n" for name in public * 4]
    keep = bytearray((args.lines + 7) // 8)
    with open(os.path.join(args.directory, "UPLOAD.LST"), "wb", buffering=1 << 20) as out:
        batch = []
        for line in range(args.lines):
            kept = rnd.random() >= 0.1
            pool = public_lines if kept else private_lines
            keep[line // 8] |= kept << (line % 8)
            batch.append(pool[int(rnd.random() * len(pool))])
            if len(batch) == 10000:
                out.write("".join(batch).encode())
                batch.clear()
        out.write("".join(batch).encode())
    with open(os.path.join(args.directory, "UPLOAD.KEEP"), "wb") as out:
        out.write(keep)


if __name__ == "__main__":
    main()
