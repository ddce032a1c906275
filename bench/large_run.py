#!/usr/bin/env python3
"""Streams a very large upload list (2.2 GB by default) through dartolk and reports its
wall time and peak resident memory, and checks the output list's size line by line.

    bench/large_run.py [--lines 40000000]

Needs about twice the upload list's size in free disk space; not part of CI.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

from run import LINE_BYTES, build, generate

OUTPUT_LINE_BYTES = LINE_BYTES + 2  # 53 characters, CR LF, and the empty line's CR LF


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=40_000_000)
    parser.add_argument("--work", help="directory for the files (default: a temporary one)")
    args = parser.parse_args()

    binary = build()[0]
    work = args.work or tempfile.mkdtemp(prefix="dartolk-large-")
    try:
        listing, upload = generate(work, args.lines)
        output = os.path.join(work, "OUT.LST")
        report = os.path.join(work, "time.txt")
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", binary, listing,
                                 upload, output], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, check=True)
        seconds = time.perf_counter() - start
        with open(report) as text:
            kib = int(text.read().split()[-1])
        extracted = result.stdout.count(b" extracted from upload list.\n")
        size = os.path.getsize(upload)
        expected = (args.lines - extracted) * OUTPUT_LINE_BYTES
        written = os.path.getsize(output)
        print(f"upload list: {args.lines} lines, {size / 1e9:.2f} GB")
        print(f"wall time: {seconds:.2f} s ({size / seconds / 1e6:.0f} MB/s)")
        print(f"peak resident memory: {kib / 1024:.2f} MiB")
        print(f"extracted: {extracted}; output list: {written} bytes, expected {expected}: "
              f"{'ok' if written == expected else 'WRONG'}")
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
