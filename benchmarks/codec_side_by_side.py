#!/usr/bin/env python3
"""The codec of this tree against the stack of an earlier commit, side by side.

Builds bench_codec twice with the same compiler and flags
(benchmarks/side_by_side): against this tree's stack, and against the stack
of COMMIT, unpacked from git into the build tree (never into the sources).
Then runs the two programs in turn, one shape at a time, pinned to the same
two cores, for several rounds, and prints for each shape and number of
values: encode and decode + free, ours / that commit's, as min / median /
max over the rounds, with ours / the memcpy of the same structs measured
in the same run of ours, and ours a value.

    benchmarks/codec_side_by_side.py [--commit d012775] [--cores 6,7]
        [--rounds 3] [--shapes 'Plain|Stamped'] [--min-time 0.05]
        [--env GLIBC_TUNABLES=glibc.malloc.trim_threshold=131072 ...]

Each --env NAME=VALUE is set for both programs alike (the allocator's
settings, say), and only for them: the builds run without it.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, **kwargs):
    done = subprocess.run(command, **kwargs)
    if done.returncode != 0:
        sys.exit("%s failed (%d)%s" % (" ".join(command), done.returncode,
                                       ":\n" + done.stderr.decode() if done.stderr else ""))


def build(name, tree, build_root, jobs, source=TREE):
    """bench_codec of the tree `source` built against the stack of `tree`."""
    folder = os.path.join(build_root, name)
    command = ["cmake", "-S", os.path.join(source, "benchmarks", "side_by_side"), "-B", folder,
               "-DCMAKE_BUILD_TYPE=Release", "-DKX_TREE=" + tree]
    if shutil.which("ccache"):
        command += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    run(command, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", folder, "--parallel", str(jobs), "--target", "bench_codec"], stdout=subprocess.DEVNULL)
    return os.path.join(folder, "bench_codec")


def unpack(commit, build_root, paths=("stack", "tools/kxgen")):
    """The commit's stack and the generator it builds with (or other `paths` of it), once per commit."""
    sha = subprocess.run(["git", "-C", TREE, "rev-parse", "--short", commit], check=True, capture_output=True,
                         text=True).stdout.strip()
    folder = os.path.join(build_root, "tree-" + sha)
    if not os.path.isdir(folder):
        partial = folder + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        os.makedirs(partial)
        archive = subprocess.Popen(["git", "-C", TREE, "archive", sha] + list(paths),
                                   stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", partial], stdin=archive.stdout)
        if archive.wait() != 0:
            sys.exit("git archive of %s failed" % sha)
        os.rename(partial, folder)
    return sha, folder


def list_shapes(program):
    """The program's shapes in its order, and the numbers of values of each."""
    listed = subprocess.run([program, "--benchmark_list_tests=true"], check=True, capture_output=True,
                            text=True).stdout.split()
    shapes, sizes = [], {}
    for name in listed:
        parts = name.split("/")
        if len(parts) == 3 and parts[2] == "Encode":
            if parts[0] not in sizes:
                shapes.append(parts[0])
                sizes[parts[0]] = []
            sizes[parts[0]].append(int(parts[1]))
    return shapes, sizes


def measure(program, shape, cores, args, with_memcpy, env):
    """Median CPU time (ns) of each benchmark of `shape`, and its fresh pages a run (the
    median of the "faults" counter where it has one), by name."""
    what = "(Memcpy|Encode|Decode)" if with_memcpy else "(Encode|Decode)"
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run(["taskset", "-c", cores, program, "--benchmark_filter=^%s/[0-9]+/%s$" % (shape, what),
             "--benchmark_min_time=%g" % args.min_time, "--benchmark_repetitions=%d" % args.repetitions,
             "--benchmark_report_aggregates_only=true", "--benchmark_out=" + out.name,
             "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        report = json.load(open(out.name))
    times, faults = {}, {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            times[b["run_name"]] = b["cpu_time"]
            if "faults" in b:
                faults[b["run_name"]] = b["faults"]
    return times, faults


def spread(values):
    if not values:
        return "-"
    return "%.2f/%.2f/%.2f" % (min(values), statistics.median(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--commit", default="d012775", help="the stack to compare with")
    parser.add_argument("--build", default=os.path.join(TREE, "build", "side-by-side"), help="build folder")
    parser.add_argument("--cores", default="6,7", help="the two cores both programs are pinned to")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repetitions", type=int, default=3, help="of each benchmark in a round (median taken)")
    parser.add_argument("--min-time", type=float, default=0.05, help="seconds of each repetition at least")
    parser.add_argument("--shapes", default="", help="a regular expression of shape names (all when empty)")
    parser.add_argument("--jobs", type=int, default=4, help="of the builds")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="set for both programs (repeatable)")
    args = parser.parse_args()
    env = dict(os.environ)
    for setting in args.env:
        name, equals, value = setting.partition("=")
        if not name or not equals:
            parser.error("--env takes NAME=VALUE, not %r" % setting)
        env[name] = value

    os.makedirs(args.build, exist_ok=True)
    sha, old_tree = unpack(args.commit, args.build)
    ours = build("ours", TREE, args.build, args.jobs)
    theirs = build("at-" + sha, old_tree, args.build, args.jobs)

    shapes, sizes = list_shapes(ours)
    if args.shapes:
        import re
        shapes = [s for s in shapes if re.fullmatch(args.shapes, s)]

    load = os.getloadavg()
    print("%s: ours (%s) against %s, cores %s, %d rounds; load %.2f %.2f %.2f" %
          (os.path.basename(TREE), subprocess.run(["git", "-C", TREE, "describe", "--always", "--dirty"],
                                                  capture_output=True, text=True).stdout.strip(), sha, args.cores,
           args.rounds, *load), flush=True)
    print("environment of both: %s" % (" ".join(args.env) if args.env else "as inherited"), flush=True)
    # ratios[(shape, n)] = {"encode": [...], "decode": [...], ...}, one entry a round
    ratios = {}
    for round_ in range(args.rounds):
        for shape in shapes:
            # Whichever goes first alternates from round to round.
            order = [(ours, True), (theirs, False)]
            if round_ % 2:
                order.reverse()
            times, faults = {}, {}
            for program, is_ours in order:
                times[is_ours], faults[is_ours] = measure(program, shape, args.cores, args, is_ours, env)
            for n in sizes[shape]:
                entry = ratios.setdefault((shape, n), {})
                for what in ("Encode", "Decode"):
                    name = "%s/%d/%s" % (shape, n, what)
                    mine, base = times[True].get(name), times[False].get(name)
                    memcpy = times[True].get("%s/%d/Memcpy" % (shape, n))
                    if mine and base:
                        entry.setdefault(what, []).append(mine / base)
                    if mine and memcpy:
                        entry.setdefault(what + "Memcpy", []).append(mine / memcpy)
                    if mine:
                        entry.setdefault(what + "PerValue", []).append(mine / n)
                    for is_ours, key in ((True, "Faults"), (False, "BaseFaults")):
                        if name in faults[is_ours]:
                            entry.setdefault(what + key, []).append(faults[is_ours][name])
        print("round %d done; load %.2f %.2f %.2f" % (round_ + 1, *os.getloadavg()), flush=True)

    print()
    print("min/median/max over the rounds; ns a value and fresh pages a decode (ours, %s's) are medians" % sha)
    print("%-16s %7s  %-17s %-17s %-17s %-17s %9s %9s %15s" %
          ("shape", "values", "encode/" + sha, "decode/" + sha, "encode/memcpy", "decode/memcpy", "enc ns", "dec ns",
           "pages a decode"))
    worst = []
    for shape in shapes:
        for n in sizes[shape]:
            entry = ratios.get((shape, n), {})
            print("%-16s %7d  %-17s %-17s %-17s %-17s %9.2f %9.2f %7.0f %7.0f" %
                  (shape, n, spread(entry.get("Encode", [])), spread(entry.get("Decode", [])),
                   spread(entry.get("EncodeMemcpy", [])), spread(entry.get("DecodeMemcpy", [])),
                   statistics.median(entry.get("EncodePerValue", [0])),
                   statistics.median(entry.get("DecodePerValue", [0])),
                   statistics.median(entry.get("DecodeFaults", [0])),
                   statistics.median(entry.get("DecodeBaseFaults", [0]))))
            for what in ("Encode", "Decode"):
                if entry.get(what):
                    worst.append((statistics.median(entry[what]), what, shape, n))
    worst.sort(reverse=True)
    print()
    print("slowest against %s (median):" % sha)
    for median, what, shape, n in worst[:10]:
        print("  %-6s %-16s %7d  %.2f" % (what, shape, n, median))
    print("load at the end %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
