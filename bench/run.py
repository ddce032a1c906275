#!/usr/bin/env python3
"""Benchmarks dartolk against the floor copy of its own output and a plain copy of the upload list.

Builds a Release dartolk, the floor copy (bench/floor_copy.cpp: the same reads and exactly
dartolk's output bytes, written in dartolk's blocks and reserved on disk by its rules, with
no search and no lookup) and an empty program. For each shape of upload list (uniform lines
of 53 characters, and real-shaped ones whose lengths follow real board listings, as
bench/generate.py writes them), each size (1 MB, 10 MB and 110 MB by default; 100 KB as
well on asking) and each file system (a folder on ext4 and one on tmpfs) it runs, in turns
on the same files: `dd` copying the upload list in
64 KiB blocks (a plain copy through a program's own buffer, as dartolk makes it),
`cat UPLOAD > copy` (which copies inside the kernel), the floor copy, dartolk, the same
dartolk linked statically (as the static tarballs ship it, with no dynamic loader to run at
its start), and any --baseline binaries, each round starting one command further on. Every command is started
as a plain fork and exec and empties its own output inside its timed run: dd, the floor copy
and dartolk open theirs, and the output that cat writes to is opened and truncated in its
own process, as a shell's `>` does. Each size is run twice: with every output removed before
each run (fresh), and as a board runs it every night, with each output left from its run
before (nightly). A one-line upload list, run fresh, measures the start-up.

For each round it takes dartolk's wall time and CPU time (user + sys of the child) as ratios
to dd's, the floor copy's, cat's and the static build's of the same round, and prints a table
of the medians of those ratios with the range of their middle half (the spread), beside dd's
median times and each row's target, which is dartolk's CPU time over the floor copy's: 1.10
for a uniform list, 1.25 for a real-shaped one (1.30 at 1 MB), and at one line 1.05 over dd. `--cpu N` holds the benchmark and every command it starts to processor N.
It also prints dartolk's instructions per upload byte counted by callgrind on a 200,000-line
list, and its peak resident memory (the median of five runs) at 110 MB, with the part of it
that is the program's own anonymous pages, and (unless --quick) at 1 GB.

    bench/run.py --cpu 3                    # the table; three runs of it for a verdict
    bench/run.py --quick --sizes 1M         # one size, fewer rounds
    bench/run.py --shapes real --sizes 10M  # one shape
    bench/run.py --ext4 /srv/bench --tmpfs /dev/shm/bench
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

sys.path.insert(0, os.path.join(ROOT, "bench"))
import generate  # noqa: E402  the real listings' line lengths

LINE_BYTES = 55  # 53 characters and CR LF

# Upload list sizes in bytes, each with its rounds: a small list's run takes a few
# milliseconds, and the machine's noise needs more rounds to settle its median.
SIZES = {"100K": (100_000, 101), "1M": (1_000_000, 61), "10M": (10_000_000, 21),
         "110M": (110_000_000, 9)}
DEFAULT_SIZES = "1M,10M,110M"
SHAPES = ("uniform", "real")

# Dartolk's CPU time as a ratio to the floor copy's, at most, by shape and size; at one line
# its time as a ratio to dd's.
FLOOR_TARGETS = {"uniform": 1.10, "real": 1.25}
REAL_TARGET_AT_1M = 1.30
START_UP_TARGET = 1.05


def line_bytes(shape):
    """The mean bytes of a line of `shape`, its CR LF with it."""
    if shape == "uniform":
        return LINE_BYTES
    lengths = generate.real_lengths(generate.REAL_LISTINGS)
    return sum(lengths) / len(lengths) + 2


def floor_target(shape, size):
    return REAL_TARGET_AT_1M if shape == "real" and size in ("100K", "1M") else FLOOR_TARGETS[shape]
MEMORY_TARGET_MIB = 2.5

# The magic numbers of statfs(2) for the file systems in memory.
MEMORY_FILE_SYSTEMS = {0x01021994: "tmpfs", 0x858458F6: "ramfs"}


def build():
    """Builds dartolk, the floor copy and the empty program; returns their paths and
    dartolk's output block size in KiB, its reservation step and the upload list's size
    from which a new list is reserved, in MiB, which the floor copy takes too."""
    build_dir = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DDARTOLK_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", "4", "--target", "dartolk",
                    "dartolk_static"], check=True, stdout=subprocess.DEVNULL)
    # Linked as dartolk is, with no shared C++ library to load.
    compiler = [os.environ.get("CXX", "c++"), "-O2", "-std=c++20", "-static-libstdc++",
                "-static-libgcc"]
    floor = os.path.join(build_dir, "floor_copy")
    subprocess.run(compiler + ["-o", floor, os.path.join(ROOT, "bench", "floor_copy.cpp")],
                   check=True)
    empty = os.path.join(build_dir, "empty")
    subprocess.run(compiler + ["-x", "c++", "-o", empty, "-"], input=b"int main() {}\n",
                   check=True)
    with open(os.path.join(ROOT, "src", "text_file.h")) as header:
        block = re.search(r"OUTPUT_BLOCK_SIZE = std::size_t\{(\d+)\} \* 1024", header.read())
    with open(os.path.join(ROOT, "src", "system", "posix.cpp")) as source:
        text = source.read()
    step = re.search(r"RESERVE_STEP = off_t\{(\d+)\} << 20", text)
    start = re.search(r"RESERVE_FROM = off_t\{(\d+)\} << 20", text)
    return (os.path.join(build_dir, "dartolk"), os.path.join(build_dir, "dartolk_static"),
            floor, empty, block.group(1),
            step.group(1) if step else "0", start.group(1) if start else "0")


def make_workload(directory, lines, shape="uniform"):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate.py"),
                    "--lines", str(lines), "--shape", shape, directory], check=True)
    return os.path.join(directory, "PRIVATE.DIR"), os.path.join(directory, "UPLOAD.LST")


def file_system(directory):
    """The name of the file system that holds `directory`, as df names it."""
    found = subprocess.run(["df", "--output=fstype", directory], capture_output=True,
                           text=True, check=True)
    return found.stdout.split()[-1]


def run_once(command, nightly=False):
    """Runs one command and returns its wall, user and system seconds. The child is started
    as a plain fork and exec (posix_spawn) on the processor the benchmark holds, with
    standard output opened in the child, truncated as a shell's `>` does, so that every
    command pays for emptying its own output inside the timed run. The file `written` is
    removed first unless the run is a nightly one, which finds the output of the run before."""
    argv, output, written = command
    if os.path.exists(written) and not nightly:
        os.remove(written)
    actions = [(os.POSIX_SPAWN_OPEN, 1, output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} exited with {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


def side_by_side(commands, rounds, nightly=False):
    """Runs every command once per round; returns each command's wall and CPU seconds of
    every round, in round order. Nightly rounds find each output left from a run before."""
    times = {name: {"wall": [], "cpu": []} for name in commands}
    for command in commands.values():
        run_once(command)  # a first run that no round counts, and the nightly run's output
    names = list(commands)
    for round_number in range(rounds):
        # Each round starts one command further on, so that no command always follows the
        # same one and inherits what that one left to the system (such as freeing the
        # blocks of a removed output).
        turn = round_number % len(names)
        for name in names[turn:] + names[:turn]:
            wall, cpu = run_once(commands[name], nightly)
            times[name]["wall"].append(wall)
            times[name]["cpu"].append(cpu)
    return times


def ratio_figures(times, name, other, measure):
    """The median over the rounds of name's time divided by other's in the same round, and
    the first and third quartiles of those ratios: on a shared machine the ratio moves from
    round to round, and the middle half shows by how much."""
    values = [a / b for a, b in zip(times[name][measure], times[other][measure])]
    if len(values) < 2:
        return values[0], values[0], values[0]
    quartiles = statistics.quantiles(values, n=4)
    return statistics.median(values), quartiles[0], quartiles[2]


def shown(figures):
    median, low, high = figures
    return f"{median:4.2f} ({low:4.2f}-{high:4.2f})"


def commands_for(work, binary, static, floor, settings, baselines):
    """The commands of one workload folder, each with its standard output and the file it
    writes."""
    block_kib, step_mib, from_mib = settings
    upload = os.path.join(work, "UPLOAD.LST")
    listing = os.path.join(work, "PRIVATE.DIR")
    out = lambda name: os.path.join(work, name)
    commands = {
        "dd": (["dd", f"if={upload}", f"of={out('DD.LST')}", "bs=64k", "status=none"],
               os.devnull, out("DD.LST")),
        "cat": (["cat", upload], out("COPY.LST"), out("COPY.LST")),
        "floor": ([floor, upload, out("UPLOAD.KEEP"), out("FLOOR.LST"), block_kib, step_mib,
                   from_mib] + ([out("UPLOAD.LENGTHS")] if os.path.exists(out("UPLOAD.LENGTHS"))
                                else []), os.devnull, out("FLOOR.LST")),
        "dartolk": ([binary, listing, upload, out("OUT.LST")], os.devnull, out("OUT.LST")),
        "static": ([static, listing, upload, out("STATIC.LST")], os.devnull, out("STATIC.LST")),
    }
    for number, other in enumerate(baselines, 1):
        commands[f"baseline {number}"] = (
            [os.path.abspath(other), listing, upload, out(f"BASE{number}.LST")], os.devnull,
            out(f"BASE{number}.LST"))
    return commands


def measure_workload(work, commands, rounds):
    """Fresh and nightly rounds on one workload; checks that the floor copy wrote dartolk's
    bytes."""
    fresh = side_by_side(commands, rounds)
    nightly = side_by_side(commands, rounds, nightly=True)
    with open(os.path.join(work, "FLOOR.LST"), "rb") as a, \
            open(os.path.join(work, "OUT.LST"), "rb") as b:
        if a.read() != b.read():
            sys.exit("the floor copy's output is not dartolk's")
    return fresh, nightly


def table_row(shape, system, size, mode, times, target, others, versus="floor"):
    """Prints one row of the table; whether dartolk met the row's target: its CPU time over
    the floor copy's, or at one line its CPU and wall time over dd's."""
    cpu = ratio_figures(times, "dartolk", "dd", "cpu")
    wall = ratio_figures(times, "dartolk", "dd", "wall")
    if versus == "floor":
        met = ratio_figures(times, "dartolk", "floor", "cpu")[0] <= target
    else:
        met = cpu[0] <= target and wall[0] <= target
    static_cpu = ratio_figures(times, "static", "dd", "cpu")[0]
    static_wall = ratio_figures(times, "static", "dd", "wall")[0]
    static_met = static_cpu <= target and static_wall <= target
    dd_ms = statistics.median(times["dd"]["wall"]) * 1000
    dartolk_ms = statistics.median(times["dartolk"]["wall"]) * 1000
    cells = [f"{shape:<7}", f"{system:<5}", f"{size:>5}", f"{mode:<8}", f"{dd_ms:8.2f}",
             f"{dartolk_ms:8.2f}",
             shown(cpu), shown(wall)]
    cells += [shown(ratio_figures(times, "dartolk", other, "cpu")) for other in others]
    cells += [f"{target:4.2f} x {versus}", "yes" if met else "NO ",
              f"{static_cpu:4.2f} / {static_wall:4.2f} {'yes' if static_met else 'NO'}"]
    print(" | ".join(cells))
    return met


def copy_workload(source, directory):
    os.makedirs(directory, exist_ok=True)
    for name in ("PRIVATE.DIR", "UPLOAD.LST", "UPLOAD.KEEP", "UPLOAD.LENGTHS"):
        if os.path.exists(os.path.join(source, name)):
            shutil.copyfile(os.path.join(source, name), os.path.join(directory, name))


def peak_kib(argv, runs=5):
    """Peak resident memory of a run, as GNU time reports it, the median of `runs` runs:
    how many of the C library's pages a run maps moves it by a tenth of a MiB from run to
    run. (A child of this script would report the script's own size: the kernel keeps the
    high-water mark of the memory it replaces at exec.)"""
    peaks = []
    for _ in range(runs):
        with tempfile.NamedTemporaryFile("r") as report:
            subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            peaks.append(int(report.read().split()[-1]))
    return statistics.median(peaks)


def peak_anonymous_kib(argv):
    """The most anonymous resident memory (RssAnon) seen while one run goes on: the
    program's own pages, without the shared libraries' pages that peak RSS counts too. The
    program never gives its pages back, so the last reading before it ends is its peak."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while child.poll() is None:
        try:
            with open(f"/proc/{child.pid}/status") as status:
                found = re.search(r"^RssAnon:\s+(\d+) kB", status.read(), re.M)
        except OSError:
            break
        if found:
            peak = max(peak, int(found.group(1)))
        time.sleep(0.0002)
    child.wait()
    return peak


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


def report_memory(binary, work, quick):
    """Peak memory at 110 MB (the workload in `work`) and, unless quick, at 1 GB."""
    workloads = [("110 MB", work)]
    all_met = True
    if not quick:
        large = os.path.join(work, "1G")
        make_workload(large, 1_000_000_000 // LINE_BYTES)
        workloads.append(("1 GB", large))
    for title, folder in workloads:
        argv = [binary, os.path.join(folder, "PRIVATE.DIR"), os.path.join(folder, "UPLOAD.LST"),
                os.path.join(folder, "MEMORY.LST")]
        peak, own = peak_kib(argv), peak_anonymous_kib(argv)
        met = "yes" if peak / 1024 <= MEMORY_TARGET_MIB else "NO"
        print(f"peak memory, {title} upload list: {peak / 1024:.2f} MiB, anonymous "
              f"{own / 1024:.2f} MiB (target at most {MEMORY_TARGET_MIB}: {met})")
        all_met = all_met and met == "yes"
        os.remove(argv[-1])
    if not quick:
        shutil.rmtree(workloads[-1][1])
    return all_met


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default=DEFAULT_SIZES,
                        help="upload list sizes, of " + ", ".join(SIZES) +
                        " (default: " + DEFAULT_SIZES + ")")
    parser.add_argument("--shapes", default=",".join(SHAPES),
                        help="upload list shapes, of " + ", ".join(SHAPES))
    parser.add_argument("--rounds", type=int, help="rounds at every size (default: by size)")
    parser.add_argument("--ext4", help="a folder on ext4 (default: a new one in the system's "
                        "temporary folder)")
    parser.add_argument("--tmpfs", help="a folder on tmpfs (default: a new one in /dev/shm)")
    parser.add_argument("--baseline", action="append", default=[], metavar="BINARY",
                        help="another dartolk build to run side by side")
    parser.add_argument("--quick", action="store_true",
                        help="a third of the rounds, and no 1 GB memory run")
    parser.add_argument("--cpu", type=int, metavar="N",
                        help="hold the benchmark and every command it runs to processor N")
    args = parser.parse_args()
    sizes = args.sizes.split(",")
    if any(size not in SIZES for size in sizes):
        sys.exit(f"sizes are of {', '.join(SIZES)}")
    shapes = args.shapes.split(",")
    if any(shape not in SHAPES for shape in shapes):
        sys.exit(f"shapes are of {', '.join(SHAPES)}")

    binary, static, floor, empty, *settings = build()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    made = []
    folders = {}
    for system, given, default_parent in (("ext4", args.ext4, tempfile.gettempdir()),
                                          ("tmpfs", args.tmpfs, "/dev/shm")):
        folder = given or tempfile.mkdtemp(prefix="dartolk-bench-", dir=default_parent)
        if not given:
            made.append(folder)
        os.makedirs(folder, exist_ok=True)
        found = file_system(folder)
        if found != system:
            print(f"note: {folder} is on {found}, not {system}")
        folders[system] = folder
    try:
        others = ["floor", "cat", "static"] + [f"baseline {n}"
                                               for n in range(1, len(args.baseline) + 1)]
        print(f"output blocks of {settings[0]} KiB; a new list reserved from {settings[2]} MiB "
              f"of upload list, its expected length at once, then in steps of at most "
              f"{settings[1]} MiB; time ratios are "
              f"dartolk's to the other's in the same round: median (middle half)")
        launcher = [run_once(([empty], os.devnull, os.path.join(folders["ext4"], "EMPTY")))
                    for _ in range(31)]
        print(f"the launcher, on an empty program: wall "
              f"{statistics.median(wall for wall, _ in launcher) * 1000:.2f} ms, cpu "
              f"{statistics.median(cpu for _, cpu in launcher) * 1000:.2f} ms")
        header = (["shape  ", "fs   ", " size", "run     ", "dd ms   ", "dartolk ",
                   "cpu x dd        ",
                   "wall x dd       "] + [f"cpu x {other:<10}" for other in others] +
                  ["goal", "met", "static cpu / wall x dd"])
        print(" | ".join(header))
        all_met = True
        for shape in shapes:
            bytes_a_line = line_bytes(shape)
            generated = {}
            for size in sizes:
                size_bytes, rounds = SIZES[size]
                lines = round(size_bytes / bytes_a_line)
                rounds = args.rounds or (max(5, rounds // 3) if args.quick else rounds)
                target = floor_target(shape, size)
                for system, folder in folders.items():
                    work = os.path.join(folder, f"{shape}-{size}")
                    if size in generated:
                        copy_workload(generated[size], work)
                    else:
                        make_workload(work, lines, shape)
                        generated[size] = work
                    commands = commands_for(work, binary, static, floor, settings,
                                            args.baseline)
                    fresh, nightly = measure_workload(work, commands, rounds)
                    for mode, times in (("fresh", fresh), ("nightly", nightly)):
                        all_met &= table_row(shape, system, size, mode, times, target, others)
                keep = shape == "uniform" and size == "110M"  # for the memory runs
                for system, folder in folders.items():
                    if not keep or system != "ext4":
                        shutil.rmtree(os.path.join(folder, f"{shape}-{size}"))
        for system, folder in folders.items():
            work = os.path.join(folder, "1-line")
            make_workload(work, 1)
            commands = commands_for(work, binary, static, floor, settings, args.baseline)
            times = side_by_side(commands, args.rounds or 101)
            all_met &= table_row("uniform", system, "1 ln", "start-up", times, START_UP_TARGET,
                                 others, versus="dd")

        for shape in shapes:
            small = os.path.join(folders["ext4"], "callgrind-" + shape)
            small_listing, small_upload = make_workload(small, 200_000, shape)
            count = instructions(binary, small_listing, small_upload, small)
            print(f"instructions, {shape}: {count} for {os.path.getsize(small_upload)} upload "
                  f"bytes of 200000 lines, {count / os.path.getsize(small_upload):.2f} per byte, "
                  f"{count / 200_000:.1f} per line")
            shutil.rmtree(small)
        if "110M" in sizes and "uniform" in shapes:
            all_met &= report_memory(binary, os.path.join(folders["ext4"], "uniform-110M"),
                                     args.quick)
        print("every target met" if all_met else "a target was NOT met")
    finally:
        for folder in made:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
