#!/usr/bin/env python3
"""Benchmarks dartolk against copying the upload list with dd and cat and filtering it with awk.

Builds a Release dartolk, writes the reference workload (bench/generate.py) and runs, in
turns on the same files: `dd` copying the upload list in 64 KiB blocks (a plain copy through
a program's own buffer, as dartolk makes it), `cat UPLOAD > copy` (which copies inside the
kernel), an awk program that does the same filtering, dartolk, and any --baseline binaries.
For each round it takes dartolk's wall time and CPU time (user + sys of the child) as ratios
to dd's and cat's of the same round, and prints the medians of those ratios, with the
range of their middle half, beside the median times; `--cpu N` holds every timed run to one
processor, so that no run is moved between cores on the way. It also prints dartolk's
instructions per upload byte counted by callgrind on a smaller instance, and its peak
resident memory for the workload and (unless --quick) for a 10 MB and a 1 GB upload list.

    bench/run.py                      # the reference workload: 2,000,000 upload lines
    bench/run.py --lines 200000 --runs 3 --quick
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What a sysop would write instead: the keys of the listing's entry lines, then every
# other upload line right-aligned in 54 characters with CR LF.
AWK_FILTER = r'''
{ sub(/\r$/, "") }
NR == FNR { if (length($0) >= 29 && substr($0, 26, 1) == "-" && substr($0, 29, 1) == "-")
              private[substr($0, 1, 12)] = 1
            next }
!(substr($0, 1, 12) in private) { printf "%54.54s\r\n", $0 }
'''

LINE_BYTES = 55  # 53 characters and CR LF


def build():
    build_dir = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DDARTOLK_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", "4"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "dartolk")


def generate(directory, lines):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate.py"),
                    "--lines", str(lines), directory], check=True)
    return os.path.join(directory, "PRIVATE.DIR"), os.path.join(directory, "UPLOAD.LST")


def run_once(argv, output, written, cpu=None):
    """Runs argv with standard output to `output`, the file `written` removed first so that
    no run pays for truncating an earlier one, on processor `cpu` alone when one is given;
    returns the wall and the CPU seconds."""
    if os.path.exists(written):
        os.remove(written)
    with open(output, "wb") as out:
        start = time.perf_counter()
        pin = None if cpu is None else lambda: os.sched_setaffinity(0, {cpu})
        child = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, preexec_fn=pin)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} exited with {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(argv):
    """Peak resident memory of one run, as GNU time reports it. (A child of this script
    would report the script's own size: the kernel keeps the high-water mark of the
    memory it replaces at exec.)"""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def dartolk_argv(binary, listing, upload, directory, name):
    return [binary, listing, upload, os.path.join(directory, name)]


def side_by_side(commands, runs, cpu):
    """Runs every command once per round, `runs` rounds; returns each command's wall and
    CPU seconds of every round, in round order."""
    times = {name: {"wall": [], "cpu": []} for name in commands}
    for _ in range(runs):
        for name, (argv, output, written) in commands.items():
            wall, cpu_seconds = run_once(argv, output, written, cpu)
            times[name]["wall"].append(wall)
            times[name]["cpu"].append(cpu_seconds)
    return times


def ratios(times, name, other, measure):
    """Name's time divided by other's in the same round, for every round."""
    return [a / b for a, b in zip(times[name][measure], times[other][measure])]


def median_ratio(times, name, other, measure):
    """The median over the rounds of name's time divided by other's in the same round."""
    return statistics.median(ratios(times, name, other, measure))


def quartile_range(times, name, other, measure):
    """The first and third quartiles of the rounds' ratios: on a shared machine the ratio
    moves from round to round, and the middle half shows by how much."""
    values = ratios(times, name, other, measure)
    if len(values) < 2:
        return f"{values[0]:.2f}"
    quartiles = statistics.quantiles(values, n=4)
    return f"{quartiles[0]:.2f}-{quartiles[2]:.2f}"


def instructions(binary, listing, upload, directory):
    out = os.path.join(directory, "callgrind.out")
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", binary, listing,
         upload, os.path.join(directory, "CALLGRIND.LST")],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1].replace(",", ""))
    sys.exit("callgrind gave no instruction count")


def peak_memory(binary, directory, lines):
    listing, upload = generate(directory, lines)
    kib = peak_kib(dartolk_argv(binary, listing, upload, directory, "MEMORY.LST"))
    for name in ("UPLOAD.LST", "MEMORY.LST"):
        os.remove(os.path.join(directory, name))
    return kib


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=2_000_000, help="upload list lines")
    parser.add_argument("--runs", type=int, default=7, help="rounds of runs; medians are shown")
    parser.add_argument("--callgrind-lines", type=int, default=200_000)
    parser.add_argument("--baseline", action="append", default=[], metavar="BINARY",
                        help="another dartolk build to run side by side")
    parser.add_argument("--quick", action="store_true", help="skip the 10 MB and 1 GB runs")
    parser.add_argument("--work", help="directory for the files (default: a temporary one)")
    parser.add_argument("--cpu", type=int, metavar="N",
                        help="run every timed command on processor N alone")
    args = parser.parse_args()

    binary = build()
    work = args.work or tempfile.mkdtemp(prefix="dartolk-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        listing, upload = generate(work, args.lines)
        out = lambda name: os.path.join(work, name)
        commands = {
            # dd copies through a program's own 64 KiB blocks, as dartolk reads them; cat
            # moves the bytes inside the kernel (copy_file_range) and is quicker still.
            "dd": (["dd", f"if={upload}", f"of={out('DD.LST')}", "bs=64k", "status=none"],
                   os.devnull, out("DD.LST")),
            "cat": (["cat", upload], out("COPY.LST"), out("COPY.LST")),
            "awk": (["awk", AWK_FILTER, listing, upload], out("AWK.LST"), out("AWK.LST")),
            "dartolk": (dartolk_argv(binary, listing, upload, work, "OUT.LST"), os.devnull,
                        out("OUT.LST")),
        }
        for number, other in enumerate(args.baseline, 1):
            name = f"BASE{number}.LST"
            commands[f"baseline {number}"] = (
                dartolk_argv(os.path.abspath(other), listing, upload, work, name), os.devnull,
                out(name))
        times = side_by_side(commands, args.runs, args.cpu)
        memory = {name: peak_kib(argv) for name, (argv, _, _) in commands.items()}
        size = os.path.getsize(upload)
        print(f"upload list: {args.lines} lines, {size / 1e6:.1f} MB; medians of {args.runs} rounds")
        for name, measured in times.items():
            wall = statistics.median(measured["wall"])
            cpu = statistics.median(measured["cpu"])
            print(f"  {name:<12} wall {wall:7.3f} s  cpu {cpu:7.3f} s  "
                  f"{size / wall / 1e6:6.0f} MB/s  peak {memory[name] / 1024:5.2f} MiB")
        print("dartolk's medians of ratios, round by round (middle half of the rounds):")
        for other, targets in (("dd", {"cpu": 1.4, "wall": 1.3}), ("cat", {})):
            for measure in ("cpu", "wall"):
                target = f" (target at most {targets[measure]})" if measure in targets else ""
                print(f"  {measure:<4} / {other:<4} "
                      f"{median_ratio(times, 'dartolk', other, measure):5.2f} "
                      f"({quartile_range(times, 'dartolk', other, measure)}){target}")
        print(f"  wall awk / dartolk {1 / median_ratio(times, 'dartolk', 'awk', 'wall'):5.2f}")
        for name in times:
            if name.startswith("baseline"):
                for measure in ("cpu", "wall"):
                    print(f"  {measure:<4} / {name} "
                          f"{median_ratio(times, 'dartolk', name, measure):5.2f}")

        small = os.path.join(work, "callgrind")
        os.makedirs(small, exist_ok=True)
        small_listing, small_upload = generate(small, args.callgrind_lines)
        count = instructions(binary, small_listing, small_upload, small)
        print(f"instructions: {count} for {os.path.getsize(small_upload)} upload bytes, "
              f"{count / os.path.getsize(small_upload):.2f} per byte (target at most 2.5)")
        for name, (argv, _, _) in commands.items():
            if name.startswith("baseline"):
                count = instructions(argv[0], small_listing, small_upload, small)
                print(f"instructions of {name}: "
                      f"{count / os.path.getsize(small_upload):.2f} per byte")

        print(f"peak memory, {size / 1e6:.0f} MB upload list: {memory['dartolk'] / 1024:.2f} MiB "
              "(target at most 2)")
        if not args.quick:
            for megabytes in (10, 1000):
                kib = peak_memory(binary, os.path.join(work, "memory"),
                                  megabytes * 1_000_000 // LINE_BYTES)
                print(f"peak memory, {megabytes} MB upload list: {kib / 1024:.2f} MiB "
                      "(target at most 2)")
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
