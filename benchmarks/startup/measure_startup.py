#!/usr/bin/env python3
"""Times the program's start-up to the first completed paint of its main
window against two anchors measured in the same run: a bare Qt program that
shows an empty QMainWindow, and the program's own form (through uic, with its
resources) with its nine docks. All three run offscreen under the same
preloaded probe, which ends each at its main window's first completed paint.
Prints min, median and max of the wall and CPU times, the instruction counts (callgrind,
one run each: steady where times are not on a shared machine) and the
ratios of the program to each anchor.

usage: measure_startup.py <build dir> [runs] [--no-callgrind] [--cpus 4-7]
The build dir is a Release build with benchmarks (for example
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_BENCHMARKS=ON).
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(command, env, cwd):
    """Wall time and CPU time (user + system, all threads) of one run. On a
    loaded machine the wall time includes waiting for a processor; the CPU
    time does not."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, command)
    return wall, usage.ru_utime + usage.ru_stime


def instructions(command, env, cwd, scratch):
    """Instructions of one run under callgrind (the whole process)."""
    out = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command, env=env, cwd=cwd,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = 0
    for name in glob.glob(out + "*"):
        with open(name) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    total += int(line.split()[1])
                    break
        os.remove(name)
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("runs", nargs="?", type=int, default=15)
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--cpus", default=None, help="taskset CPU list for the timed runs, e.g. 4-7")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program_dir = os.path.join(build, "bin")
    startup = os.path.join(build, "benchmarks", "startup")
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    programs = {
        "program": [os.path.join(program_dir, "kxprobolex")],
        "form": [os.path.join(startup, "bench_form_mainwindow")],
        "bare": [os.path.join(startup, "bench_bare_mainwindow")],
    }
    probe = os.path.join(startup, "libbench_first_paint_probe.so")

    config = tempfile.mkdtemp()
    try:
        # A user who has started the program before and skips the wizard.
        os.makedirs(os.path.join(config, "Quillane"))
        with open(os.path.join(config, "Quillane", "Zib Kestrix Probolex.ini"), "w") as f:
            f.write("[MainWindow]\nFirstStart=false\nShowStartupDialog=false\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LD_PRELOAD=probe, XDG_CONFIG_HOME=config)
        # One warm-up each, then alternating runs so that all see the same load.
        for command in programs.values():
            run_once(pin + command, env, program_dir)
        times = {name: [] for name in programs}
        cpu = {name: [] for name in programs}
        for _ in range(args.runs):
            for name, command in programs.items():
                wall, used = run_once(pin + command, env, program_dir)
                times[name].append(wall)
                cpu[name].append(used)
        counts = {}
        if not args.no_callgrind and shutil.which("valgrind"):
            for name, command in programs.items():
                counts[name] = instructions(command, env, program_dir, config)
    finally:
        shutil.rmtree(config)

    print("runs: %d each, to the first completed paint" % args.runs)
    for name in programs:
        t = times[name]
        line = "%-8s min %7.1f ms  median %7.1f ms  max %7.1f ms" % (
            name, min(t) * 1000, statistics.median(t) * 1000, max(t) * 1000)
        if name in counts:
            line += "  instructions %6.1f M" % (counts[name] / 1e6)
        print(line)
        c = cpu[name]
        print("%-8s cpu %7.1f ms  median %7.1f ms  max %7.1f ms" % (
            "", min(c) * 1000, statistics.median(c) * 1000, max(c) * 1000))
    median = {name: statistics.median(times[name]) for name in programs}
    cpu_median = {name: statistics.median(cpu[name]) for name in programs}
    for anchor in ("form", "bare"):
        line = "program / %-4s: time %.2f (median), cpu time %.2f (median)" % (
            anchor, median["program"] / median[anchor], cpu_median["program"] / cpu_median[anchor])
        if counts:
            line += ", instructions %.2f" % (counts["program"] / counts[anchor])
        print(line)


if __name__ == "__main__":
    sys.exit(main())
