#!/usr/bin/env python3
"""Times the program's start-up to the first show of its main window against
a bare Qt program that shows an empty QMainWindow, both offscreen and both
ended by the same preloaded probe at the first show. Prints the medians and
the ratio.

usage: measure_startup.py <build dir> [runs] [project dir]
The build dir is a Release build with benchmarks (for example
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(command, env, cwd):
    start = time.perf_counter()
    subprocess.run(command, env=env, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    project = sys.argv[3] if len(sys.argv) > 3 else None
    program_dir = os.path.join(build, "bin")
    program = [os.path.join(program_dir, "kxprobolex")] + ([os.path.abspath(project)] if project else [])
    bare = [os.path.join(build, "benchmarks", "startup", "bench_bare_mainwindow")]
    probe = os.path.join(build, "benchmarks", "startup", "libbench_first_show_probe.so")

    config = tempfile.mkdtemp()
    try:
        # A user who has started the program before and skips the wizard.
        os.makedirs(os.path.join(config, "Quillane"))
        with open(os.path.join(config, "Quillane", "Zib Kestrix Probolex.ini"), "w") as f:
            f.write("[MainWindow]\nFirstStart=false\nShowStartupDialog=false\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LD_PRELOAD=probe, XDG_CONFIG_HOME=config)
        # One warm-up each, then alternating runs so both see the same load.
        run_once(program, env, program_dir)
        run_once(bare, env, program_dir)
        times = {"program": [], "bare": []}
        for _ in range(runs):
            times["program"].append(run_once(program, env, program_dir))
            times["bare"].append(run_once(bare, env, program_dir))
    finally:
        shutil.rmtree(config)

    program_median = statistics.median(times["program"])
    bare_median = statistics.median(times["bare"])
    print("runs: %d each" % runs)
    print("program to first show: median %.1f ms" % (program_median * 1000))
    print("bare QMainWindow:      median %.1f ms" % (bare_median * 1000))
    print("ratio: %.2f" % (program_median / bare_median))


if __name__ == "__main__":
    main()
