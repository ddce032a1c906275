#!/usr/bin/env python3
"""Benchmarks dartolk against copying the upload list with dd and cat and filtering it with awk.

Builds a Release dartolk, the floor copy (bench/floor_copy.cpp: the same reads and exactly
dartolk's output bytes, written in dartolk's blocks and reserved on disk in its steps, with
no search and no lookup) and an empty program, writes the reference workload
(bench/generate.py) and runs, in turns on the same files: `dd` copying the upload list in
64 KiB blocks (a plain copy through a program's own buffer, as dartolk makes it),
`cat UPLOAD > copy` (which copies inside the kernel), an awk program that does the same
filtering, the floor copy, dartolk, and any --baseline binaries, each round starting one
command further on. Every command is started as a plain fork and exec, and every one
empties its own output inside its timed run: dd, the floor copy and dartolk open theirs,
and the output that cat and awk write to is opened and truncated in their own process, as
a shell's `>` does. It does so twice: with every output removed before each run (fresh),
and as a board runs it every night, with each output left from its run before (nightly).
For each round it takes dartolk's wall time and CPU time (user + sys of the child) as
ratios to dd's, the floor copy's and cat's of the same round, and prints the medians of
those ratios, with the range of their middle half, beside the median times, and what the
launcher itself costs, timed on the empty program. `--cpu N` holds the benchmark and every
command it starts to processor N, so that no run is moved between cores on the way. It also
prints dartolk's instructions per upload byte counted by callgrind on a smaller instance,
and its peak resident memory (the median of five runs), with the part of it that is the
program's own anonymous pages rather than shared-library pages, for the workload and
(unless --quick) for a 10 MB and a 1 GB upload list, with the time per MB at each size.

    bench/run.py --cpu 3              # the reference workload: 2,000,000 upload lines
    bench/run.py --lines 200000 --runs 3 --quick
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
    """Builds dartolk, the floor copy and the empty program; returns their paths, and
    dartolk's output block size in KiB and its reservation step in MiB, which the floor copy
    takes too."""
    build_dir = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DDARTOLK_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", "4"], check=True,
                   stdout=subprocess.DEVNULL)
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
        step = re.search(r"RESERVE_STEP = off_t\{(\d+)\} << 20", source.read())
    return (os.path.join(build_dir, "dartolk"), floor, empty, block.group(1),
            step.group(1) if step else "0")


def generate(directory, lines):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate.py"),
                    "--lines", str(lines), directory], check=True)
    return os.path.join(directory, "PRIVATE.DIR"), os.path.join(directory, "UPLOAD.LST")


def median_times(command, runs):
    """The median wall and CPU seconds of `runs` runs of a command."""
    walls, cpus = [], []
    for _ in range(runs):
        wall, user, system = run_once(command)
        walls.append(wall)
        cpus.append(user + system)
    return statistics.median(walls), statistics.median(cpus)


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
    return wall, usage.ru_utime, usage.ru_stime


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


def dartolk_argv(binary, listing, upload, directory, name):
    return [binary, listing, upload, os.path.join(directory, name)]


def side_by_side(commands, runs, nightly=False):
    """Runs every command once per round, `runs` rounds; returns each command's wall and
    CPU seconds of every round, in round order. Nightly rounds find each output list left
    from a run before them."""
    times = {name: {"wall": [], "cpu": [], "user": [], "sys": []} for name in commands}
    if nightly:
        for command in commands.values():
            run_once(command)
    names = list(commands)
    for round_number in range(runs):
        # Each round starts one command further on, so that no command always follows the
        # same one and inherits what that one left to the system (such as freeing the
        # blocks of a removed output).
        turn = round_number % len(names)
        for name in names[turn:] + names[:turn]:
            wall, user, system = run_once(commands[name], nightly)
            times[name]["wall"].append(wall)
            times[name]["cpu"].append(user + system)
            times[name]["user"].append(user)
            times[name]["sys"].append(system)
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


def large_run(binary, directory, lines):
    """Peak RSS and peak anonymous memory in KiB, and the median seconds of three fresh
    runs, on an upload list of `lines`."""
    listing, upload = generate(directory, lines)
    argv = dartolk_argv(binary, listing, upload, directory, "MEMORY.LST")
    kib = peak_kib(argv), peak_anonymous_kib(argv)
    wall, _ = median_times((argv, os.devnull, argv[-1]), 3)
    for name in ("UPLOAD.LST", "UPLOAD.KEEP", "MEMORY.LST"):
        os.remove(os.path.join(directory, name))
    return kib + (wall,)


def print_ratios(times, targets):
    """Dartolk's medians of per-round ratios to dd, the floor copy and cat, and to every
    baseline."""
    others = ["dd", "floor", "cat"] + [name for name in times if name.startswith("baseline")]
    for other in others:
        for measure in ("cpu", "wall"):
            target = f" (target at most {targets[measure]})" if other == "dd" else ""
            print(f"  {measure:<4} / {other:<10} "
                  f"{median_ratio(times, 'dartolk', other, measure):5.2f} "
                  f"({quartile_range(times, 'dartolk', other, measure)}){target}")


def print_times(times, size, memory=None, anonymous=None):
    for name, measured in times.items():
        wall = statistics.median(measured["wall"])
        line = (f"  {name:<12} wall {wall:6.3f} s  cpu {statistics.median(measured['cpu']):6.3f}"
                f" s (user {statistics.median(measured['user']):5.3f}, "
                f"sys {statistics.median(measured['sys']):5.3f})  {size / wall / 1e6:5.0f} MB/s")
        if memory:
            line += (f"  peak {memory[name] / 1024:4.2f} MiB "
                     f"(anonymous {anonymous[name] / 1024:4.2f})")
        print(line)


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
                        help="hold the benchmark and every command it runs to processor N")
    args = parser.parse_args()

    binary, floor, empty, block_kib, step_mib = build()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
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
            "floor": ([floor, upload, out("UPLOAD.KEEP"), out("FLOOR.LST"), block_kib,
                       step_mib], os.devnull, out("FLOOR.LST")),
            "dartolk": (dartolk_argv(binary, listing, upload, work, "OUT.LST"), os.devnull,
                        out("OUT.LST")),
        }
        for number, other in enumerate(args.baseline, 1):
            name = f"BASE{number}.LST"
            commands[f"baseline {number}"] = (
                dartolk_argv(os.path.abspath(other), listing, upload, work, name), os.devnull,
                out(name))
        launcher_wall, launcher_cpu = median_times(([empty], os.devnull, out("EMPTY")), 31)
        times = side_by_side(commands, args.runs)
        nightly = side_by_side(commands, args.runs, nightly=True)
        with open(out("FLOOR.LST"), "rb") as a, open(out("OUT.LST"), "rb") as b:
            if a.read() != b.read():
                sys.exit("the floor copy's output is not dartolk's")
        memory = {name: peak_kib(argv) for name, (argv, _, _) in commands.items()}
        anonymous = {name: peak_anonymous_kib(argv) for name, (argv, _, _) in commands.items()}
        size = os.path.getsize(upload)
        print(f"upload list: {args.lines} lines, {size / 1e6:.1f} MB; medians of {args.runs} "
              f"rounds; output blocks of {block_kib} KiB, reserved in steps of {step_mib} MiB")
        print(f"the launcher, on an empty program: wall {launcher_wall * 1000:.2f} ms, "
              f"cpu {launcher_cpu * 1000:.2f} ms")
        print("every output removed before each run (fresh):")
        print_times(times, size, memory, anonymous)
        print("dartolk's medians of ratios, round by round (middle half of the rounds):")
        print_ratios(times, {"cpu": 1.15, "wall": 1.15})
        print(f"  wall awk / dartolk {1 / median_ratio(times, 'dartolk', 'awk', 'wall'):5.2f}")
        print("each output left from the run before and emptied by its command (nightly):")
        print_times(nightly, size)
        print("dartolk's medians of ratios, round by round (middle half of the rounds):")
        print_ratios(nightly, {"cpu": 0.95, "wall": 0.9})

        small = os.path.join(work, "callgrind")
        os.makedirs(small, exist_ok=True)
        small_listing, small_upload = generate(small, args.callgrind_lines)
        count = instructions(binary, small_listing, small_upload, small)
        print(f"instructions: {count} for {os.path.getsize(small_upload)} upload bytes, "
              f"{count / os.path.getsize(small_upload):.2f} per byte (target at most 1.85)")
        for name, (argv, _, _) in commands.items():
            if name.startswith("baseline"):
                count = instructions(argv[0], small_listing, small_upload, small)
                print(f"instructions of {name}: "
                      f"{count / os.path.getsize(small_upload):.2f} per byte")

        print(f"peak memory, {size / 1e6:.0f} MB upload list: {memory['dartolk'] / 1024:.2f} MiB, "
              f"anonymous {anonymous['dartolk'] / 1024:.2f} MiB (target at most 2.5)")
        if not args.quick:
            for megabytes in (10, 1000):
                peak, own, wall = large_run(binary, os.path.join(work, "memory"),
                                            megabytes * 1_000_000 // LINE_BYTES)
                print(f"{megabytes} MB upload list: peak memory {peak / 1024:.2f} MiB, "
                      f"anonymous {own / 1024:.2f} MiB (target at most 2.5); "
                      f"{wall * 1000 / megabytes:.2f} ms per MB, fresh")
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
