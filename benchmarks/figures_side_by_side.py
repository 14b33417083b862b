#!/usr/bin/env python3
"""Every benchmark figure of two Release builds, side by side: a start and an end.

Both build trees come from `-DCMAKE_BUILD_TYPE=Release -DKX_BUILD_BENCHMARKS=ON`.
A run measures every figure of one tree; the runs interleave (start, end,
start, end, ...) for --rounds rounds, each beginning with the load average,
and the table gives for each figure min / median / max over the runs of
each tree, and end / start of the medians. Whether a ratio above 1 is
better depends on the figure's unit.

    benchmarks/figures_side_by_side.py <start build> <end build>
        [--start-commit C] [--end-commit C] [--rounds 3] [--cores 6,7]
        [--groups roundtrip,callgrind,server,forwarding,lost,codec,memory]
        [--callgrind-start <build> --callgrind-end <build>]

The groups and how each measures (one core is the last of --cores):
- roundtrip: bench_roundtrip pinned to one core (the raw ping-pong, the Read
  alone and with a Publish outstanding, randomly interleaved), and to the
  two cores (all of it); the locks and allocations per Read it counts.
- callgrind: bench_roundtrip --benchmark_filter=NONE under callgrind, each
  counted pass's dump total over its 20,000 Reads; on the same trees unless
  --callgrind-start/--callgrind-end name others (RelWithDebInfo, say).
- server: bench_roundtrip_server; forwarding: bench_forwarding (the
  forwarded Read and the trace's transfer per row); both on the two cores.
- lost: benchmarks/lost_channels.sh, one run of --opens opens.
- codec: bench_codec of each tree's commit built against its own stack and
  against --codec-commit's (d012775), as codec_side_by_side.py builds them
  (under --build), one round a run: the median and the max over its rows of
  encode and of decode + free, ours / theirs, and the goals against memcpy.
- memory: resident_unread_answers (from --tools, the end tree's unless it
  lacks it) against each tree's own server programs, a fresh process each:
  49 clients that read nothing, each pipelining 3,500 GetEndpoints or 14
  Reads of a 1 MB value, on the kxtestserver program; the same 14 Reads on
  the forwarding server (soak_forwarding_server, recording into its client
  trace as the program does, unless --forwarding-no-trace) by clients that
  read nothing and by clients that read. The figure is the server process's
  peak resident set (VmHWM) above its resident set once idle.

The values of every run are written to --json after each run, so an
interrupted session keeps what it measured.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codec_side_by_side as codec  # noqa: E402

TREE = codec.TREE

# Reads each counting pass of bench_roundtrip makes (kCountedReads there).
COUNTED_READS = 20000

# (key, group, label, unit), in the order of the table.
FIGURES = [
    ("rt1.read_ratio", "roundtrip", "1 core: Read / raw ping-pong (goal ≤ 1.30)", "x"),
    ("rt1.publish_ratio", "roundtrip", "1 core: Read, Publish outstanding / raw (goal ≤ 1.45)", "x"),
    ("rt1.raw", "roundtrip", "1 core: raw ping-pong", "us"),
    ("rt1.read", "roundtrip", "1 core: Read", "us"),
    ("rt1.publish", "roundtrip", "1 core: Read, Publish outstanding", "us"),
    ("rt.locks", "roundtrip", "locks per Read (goal ≤ 10)", "locks"),
    ("rt.allocs", "roundtrip", "allocations per Read (goal ≤ 6)", "allocs"),
    ("rt.locks_publish", "roundtrip", "locks per Read, Publish outstanding", "locks"),
    ("rt.allocs_publish", "roundtrip", "allocations per Read, Publish outstanding", "allocs"),
    ("rt2.read_ratio", "roundtrip", "2 cores: Read / raw ping-pong", "x"),
    ("rt2.publish_ratio", "roundtrip", "2 cores: Read, Publish outstanding / raw", "x"),
    ("rt2.own_scaling", "roundtrip", "2 cores: 8 callers on own channels / 1 caller, calls/s (goal ≥ 1.3)", "x"),
    ("rt2.shared_scaling", "roundtrip", "2 cores: 8 callers on one channel / 1 caller, calls/s (goal ≥ 1.3)", "x"),
    ("rt2.late_cpu1", "roundtrip", "2 cores: caller CPU, answers 1 ms late, 1 caller (goal ≤ 5)", "%"),
    ("rt2.late_cpu8", "roundtrip", "2 cores: caller CPU, answers 1 ms late, 8 callers (goal ≤ 5)", "%"),
    ("rt2.raw", "roundtrip", "2 cores: raw ping-pong", "us"),
    ("rt2.calls1", "roundtrip", "2 cores: 1 caller", "calls/s"),
    ("rt2.calls8", "roundtrip", "2 cores: 8 callers on own channels", "calls/s"),
    ("cg.read", "callgrind", "instructions per Read (callgrind)", "instr"),
    ("cg.publish", "callgrind", "instructions per Read, Publish outstanding (callgrind)", "instr"),
    ("sv.read_ratio", "server", "server road: Read None / ping-pong (goal ≤ 3)", "x"),
    ("sv.raw_ratio", "server", "server road: Read None from plain bytes (server alone) / ping-pong", "x"),
    ("sv.publish_ratio", "server", "server road: Read None, Publish outstanding / ping-pong", "x"),
    ("sv.shared_scaling", "server", "server road: 8 callers on one channel / 1 caller, calls/s", "x"),
    ("sv.secure_ratio", "server", "server road: Read Basic256 SignAndEncrypt / its ping-pong (goal ≤ 5)", "x"),
    ("sv.pingpong", "server", "server road: ping-pong None", "us"),
    ("fw.ratio", "forwarding", "forwarded Read / direct Read (goal ≤ 3)", "x"),
    ("fw.direct", "forwarding", "direct Read", "us"),
    ("fw.forwarded", "forwarding", "forwarded Read", "us"),
    ("fw.transfer", "forwarding", "trace transfer per row, 100,000 / 1,000 rows, CPU (goal ≤ 2)", "x"),
    ("lc.heap", "lost", "lost channels: heap growth after the first 100 ({opens} opens)", "kB"),
    ("lc.channels", "lost", "lost channels: channels kept", "channels"),
    ("lc.p90_after", "lost", "lost channels: fresh client's GetEndpoints p90, after all", "us"),
    ("lc.p90_first", "lost", "lost channels: fresh client's GetEndpoints p90, after the first 100", "us"),
    ("lc.rate", "lost", "lost channels: opens a second", "opens/s"),
    ("cd.encode_median", "codec", "codec encode / {base}: median over the rows", "x"),
    ("cd.encode_max", "codec", "codec encode / {base}: max over the rows", "x"),
    ("cd.decode_median", "codec", "codec decode+free / {base}: median over the rows", "x"),
    ("cd.decode_max", "codec", "codec decode+free / {base}: max over the rows", "x"),
    ("cd.mix_encode", "codec", "codec encode / memcpy: Mix/10000 (goal ≤ 6)", "x"),
    ("cd.mix_decode", "codec", "codec decode+free / memcpy: Mix/10000 (goal ≤ 12)", "x"),
    ("cd.plain_encode", "codec", "codec encode / memcpy: Plain/10000 (goal ≤ 1.5)", "x"),
    ("cd.stamped_encode", "codec", "codec encode / memcpy: Stamped/10000 (goal ≤ 1.5)", "x"),
    ("mem.ts_idle", "memory", "test server: resident when idle", "MB"),
    ("mem.ts_endpoints", "memory", "test server: 49 clients reading nothing, 3,500 GetEndpoints each, peak above idle",
     "MB"),
    ("mem.ts_reads", "memory", "test server: 49 clients reading nothing, 14 Reads of 1 MB each, peak above idle",
     "MB"),
    ("mem.fw_idle", "memory", "forwarding server: resident when idle", "MB"),
    ("mem.fw_nothing", "memory", "forwarding server: the same 14 Reads, clients reading nothing, peak above idle",
     "MB"),
    ("mem.fw_read", "memory", "forwarding server: the same 14 Reads, clients that read, peak above idle", "MB"),
    ("run.seconds", None, "duration of one run", "s"),
]
GROUPS = ["roundtrip", "callgrind", "server", "forwarding", "lost", "codec", "memory"]


class Failed(Exception):
    """A group's program failed or printed what the driver cannot read."""


def call(command, timeout, env=None):
    """The standard output of `command`; Failed with the end of its error output when it fails."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise Failed("%s: no end within %d s" % (os.path.basename(command[0]), timeout))
    if done.returncode != 0:
        tail = (done.stderr or done.stdout).strip().splitlines()[-5:]
        raise Failed("%s exited with %d: %s" % (" ".join(command[:3]), done.returncode, " | ".join(tail)))
    return done.stdout


def medians(report):
    """The median aggregates of a Google Benchmark JSON report, by (name, threads); the name
    keeps the arguments ("TransferAtCapacity/1000") and drops repeats, threads and time kinds."""
    out = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = "/".join(part for part in b["run_name"].split("/")
                        if ":" not in part and part not in ("real_time", "process_time", "manual_time"))
        out[(name, b.get("threads", 1))] = b
    return out


def microseconds(entry, field="real_time"):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry.get("time_unit", "ns")]
    return entry[field] * scale


def run_benchmark(program, cores, args, timeout, env=None):
    """(median aggregates, standard output) of a Google Benchmark program pinned to `cores`."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        stdout = call(["taskset", "-c", cores, program, "--benchmark_out=" + out.name, "--benchmark_out_format=json"] +
                      args, timeout, env)
        return medians(json.load(open(out.name))), stdout


def ratio(m, top, bottom, field="real_time"):
    """m[top] / m[bottom] of a field; None when either is missing."""
    if top in m and bottom in m and m[bottom][field]:
        return m[top][field] / m[bottom][field]
    return None


def group_roundtrip(side, ctx):
    program = os.path.join(side["build"], "benchmarks", "bench_roundtrip")
    values = {}
    m, stdout = run_benchmark(program, ctx.one_core,
                              ["--benchmark_filter=^BM_(RawPingPong|ChannelRead|ChannelReadPublishOutstanding)/",
                               "--benchmark_enable_random_interleaving=true"], 900)
    raw, read, publish = ("BM_RawPingPong", 1), ("BM_ChannelRead", 1), ("BM_ChannelReadPublishOutstanding", 1)
    values["rt1.read_ratio"] = ratio(m, read, raw)
    values["rt1.publish_ratio"] = ratio(m, publish, raw)
    for key, name in (("rt1.raw", raw), ("rt1.read", read), ("rt1.publish", publish)):
        values[key] = microseconds(m[name]) if name in m else None
    alone = re.search(r"nothing else outstanding: ([0-9.]+) mutex locks.*?, ([0-9.]+) allocations", stdout)
    publishing = re.search(r"with a Publish outstanding: ([0-9.]+) mutex locks, ([0-9.]+) allocations", stdout)
    if alone:
        values["rt.locks"], values["rt.allocs"] = float(alone.group(1)), float(alone.group(2))
    if publishing:
        values["rt.locks_publish"], values["rt.allocs_publish"] = float(publishing.group(1)), float(publishing.group(2))

    m, _ = run_benchmark(program, ctx.args.cores, ["--benchmark_enable_random_interleaving=true"], 1800)
    values["rt2.read_ratio"] = ratio(m, read, raw)
    values["rt2.publish_ratio"] = ratio(m, publish, raw)
    own1, own8 = ("BM_ChannelReadCallers", 1), ("BM_ChannelReadCallers", 8)
    values["rt2.own_scaling"] = ratio(m, own8, own1, "calls_per_s")
    values["rt2.shared_scaling"] = ratio(m, ("BM_ChannelReadSharedCallers", 8), ("BM_ChannelReadSharedCallers", 1),
                                         "calls_per_s")
    for key, threads in (("rt2.late_cpu1", 1), ("rt2.late_cpu8", 8)):
        late = m.get(("BM_ChannelReadLateAnswer", threads))
        values[key] = late.get("cpu_percent") if late else None
    values["rt2.raw"] = microseconds(m[raw]) if raw in m else None
    values["rt2.calls1"] = m[own1]["calls_per_s"] if own1 in m else None
    values["rt2.calls8"] = m[own8]["calls_per_s"] if own8 in m else None
    return values


def group_callgrind(side, ctx):
    program = os.path.join(side["callgrind"], "benchmarks", "bench_roundtrip")
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        call(["taskset", "-c", ctx.one_core, "valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program,
              "--benchmark_filter=NONE"], 1800)
        values = {}
        for key, dump in (("cg.read", ".1"), ("cg.publish", ".2")):
            values[key] = callgrind_total(out + dump) / COUNTED_READS
        return values


def callgrind_total(path):
    """The instructions a callgrind dump counted in all."""
    if not os.path.exists(path):
        raise Failed("no callgrind dump %s (was bench_roundtrip built with valgrind's headers?)" % path)
    with open(path) as dump:
        for line in dump:
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise Failed("no total in %s" % path)


def group_server(side, ctx):
    m, _ = run_benchmark(os.path.join(side["build"], "benchmarks", "bench_roundtrip_server"), ctx.args.cores, [], 900)
    ping = ("PingPongNone", 1)
    return {
        "sv.read_ratio": ratio(m, ("ReadNone", 1), ping),
        "sv.raw_ratio": ratio(m, ("RawReadNone", 1), ping),
        "sv.publish_ratio": ratio(m, ("ReadNonePublishOutstanding", 1), ping),
        "sv.shared_scaling": ratio(m, ("ReadNoneShared", 8), ("ReadNoneShared", 1), "calls_per_s"),
        "sv.secure_ratio": ratio(m, ("ReadBasic256", 1), ("PingPongBasic256", 1)),
        "sv.pingpong": microseconds(m[ping]) if ping in m else None,
    }


def group_forwarding(side, ctx):
    m, _ = run_benchmark(os.path.join(side["build"], "benchmarks", "bench_forwarding"), ctx.args.cores, [], 900,
                         ctx.env)
    direct, forwarded = ("DirectRead", 1), ("ForwardedRead", 1)
    return {
        "fw.ratio": ratio(m, forwarded, direct),
        "fw.direct": microseconds(m[direct]) if direct in m else None,
        "fw.forwarded": microseconds(m[forwarded]) if forwarded in m else None,
        "fw.transfer": ratio(m, ("TransferAtCapacity/100000", 1), ("TransferAtCapacity/1000", 1), "cpu_time"),
    }


LOST_LINE = re.compile(r"opens \d+ in [0-9.]+ s \(([0-9.]+) a second\); channels (\d+); heap ([-+0-9.]+) kB from after "
                       r"the first 100; GetEndpoints p90 ([0-9.]+) us after the first 100, ([0-9.]+) us after all")


def group_lost(side, ctx):
    stdout = call(["taskset", "-c", ctx.args.cores, "sh", os.path.join(TREE, "benchmarks", "lost_channels.sh"),
                   side["build"], str(ctx.args.opens), "1"], 900)
    found = LOST_LINE.search(stdout)
    if not found:
        raise Failed("lost_channels.sh printed no figures: %s" % stdout.strip()[-300:])
    rate, channels, heap, first, after = (float(v) for v in found.groups())
    return {"lc.heap": heap, "lc.channels": channels, "lc.p90_after": after, "lc.p90_first": first, "lc.rate": rate}


def group_codec(side, ctx):
    ours, theirs = side["codec"]
    shapes, sizes = ctx.codec_shapes[side["name"]]
    rows = {}  # (shape, n, what) -> ours / theirs
    memcpy = {}  # "Shape/n/What" -> ours / memcpy
    for shape in shapes:
        order = [(ours, True), (theirs, False)]
        if ctx.round % 2:
            order.reverse()
        times = {}
        for program, is_ours in order:
            try:
                times[is_ours], _ = codec.measure(program, shape, ctx.args.cores, ctx.codec_args, is_ours, ctx.env)
            except SystemExit as failure:  # codec_side_by_side's way of saying a program failed
                raise Failed(str(failure))
        for n in sizes[shape]:
            for what in ("Encode", "Decode"):
                name = "%s/%d/%s" % (shape, n, what)
                mine, base = times[True].get(name), times[False].get(name)
                copy = times[True].get("%s/%d/Memcpy" % (shape, n))
                if mine and base:
                    rows[(shape, n, what)] = mine / base
                if mine and copy:
                    memcpy[name] = mine / copy
    encode = [v for (_, _, what), v in rows.items() if what == "Encode"]
    decode = [v for (_, _, what), v in rows.items() if what == "Decode"]
    if not encode or not decode:
        raise Failed("bench_codec measured no rows")
    return {
        "cd.encode_median": statistics.median(encode), "cd.encode_max": max(encode),
        "cd.decode_median": statistics.median(decode), "cd.decode_max": max(decode),
        "cd.mix_encode": memcpy.get("Mix/10000/Encode"), "cd.mix_decode": memcpy.get("Mix/10000/Decode"),
        "cd.plain_encode": memcpy.get("Plain/10000/Encode"), "cd.stamped_encode": memcpy.get("Stamped/10000/Encode"),
        "cd.rows": len(encode),
    }


def resident(ctx, options, server):
    """The figures resident_unread_answers prints for one fresh server process, in MB."""
    stdout = call(["taskset", "-c", ctx.args.cores, ctx.tools, "--clients", str(ctx.args.clients)] + options + server,
                  600, ctx.env)
    found = dict(re.findall(r"(\w+)=([0-9.-]+)", stdout))
    if "growth_kb" not in found:
        raise Failed("resident_unread_answers printed no figures: %s" % stdout.strip())
    if found.get("settled") != "1":
        print("    (%s did not settle within its timeout: the peak is the one then)" % os.path.basename(server[0]),
              flush=True)
    return float(found["idle_kb"]) / 1024, float(found["growth_kb"]) / 1024


def group_memory(side, ctx):
    if not ctx.tools:
        raise Failed("no resident_unread_answers in either tree (--tools)")
    testserver = side["kxtestserver"]
    if not testserver:
        raise Failed("no kxtestserver in %s" % side["build"])
    forwarding = [os.path.join(side["build"], "benchmarks", "soak_forwarding_server")]
    if ctx.args.forwarding_no_trace:
        forwarding.append("--no-trace")
    # The test server keeps its record of the requests it read, as the program does unless told otherwise.
    reads = ["--reads", "14", "--value-bytes", str(1 << 20)]
    values = {}
    _, values["mem.ts_endpoints"] = resident(ctx, ["--get-endpoints", "3500"], [testserver, "--policy", "none"])
    values["mem.ts_idle"], values["mem.ts_reads"] = resident(ctx, reads, [testserver, "--policy", "none", "--value",
                                                                         "5=0"])
    underlying = ["--policy", "none", "--value", "5=0", "--no-record"]
    values["mem.fw_idle"], values["mem.fw_nothing"] = resident(ctx, reads, forwarding + underlying)
    _, values["mem.fw_read"] = resident(ctx, reads + ["--read"], forwarding + underlying)
    return values


GROUP_RUNNERS = {"roundtrip": group_roundtrip, "callgrind": group_callgrind, "server": group_server,
                 "forwarding": group_forwarding, "lost": group_lost, "codec": group_codec, "memory": group_memory}


def source_of(build):
    """The source tree a build tree was configured from (its CMake cache says)."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    sys.exit("%s: no CMAKE_HOME_DIRECTORY in its CMakeCache.txt" % build)


def find_program(build, name):
    for folder, _, files in os.walk(os.path.join(build, "tests")):
        if name in files and os.access(os.path.join(folder, name), os.X_OK):
            return os.path.join(folder, name)
    return None


def build_codec(commit, base_commit, args):
    """(ours, theirs): bench_codec of `commit`, against its own stack and against base_commit's."""
    paths = ("stack", "tools/kxgen", "benchmarks")
    sha, tree = codec.unpack(commit, args.build, paths)
    base_sha, base_tree = codec.unpack(base_commit, args.build, paths)
    ours = codec.build("codec-%s" % sha, tree, args.build, args.jobs, source=tree)
    theirs = codec.build("codec-%s-at-%s" % (sha, base_sha), base_tree, args.build, args.jobs, source=tree)
    return ours, theirs


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return " / ".join(number(v) for v in (min(values), statistics.median(values), max(values)))


def number(v):
    if abs(v) >= 1000:
        return "%d" % round(v)
    if abs(v) >= 1:
        return "%#.4g" % v
    return "%.3f" % v


def table(runs, names, base_sha, opens):
    """The markdown table of the runs: figure | unit | start | end | end/start."""
    rows_count = next((r["values"].get("cd.rows") for r in runs if r["values"].get("cd.rows")), None)
    lines = ["| figure | unit | %s | %s | end/start |" % names, "|---|---|---|---|---|"]
    for key, _, label, unit in FIGURES:
        per_side = [[r["values"].get(key) for r in runs if r["side"] == side] for side in ("start", "end")]
        if all(v is None for values in per_side for v in values):
            continue
        label = label.format(base=base_sha, opens="{:,}".format(opens))
        if key in ("cd.encode_median", "cd.decode_median") and rows_count:
            label = label.replace("the rows", "%d rows" % rows_count)
        medians_ = [statistics.median([v for v in values if v is not None]) if any(v is not None for v in values)
                    else None for values in per_side]
        change = "%.3f" % (medians_[1] / medians_[0]) if medians_[0] and medians_[1] is not None else "-"
        lines.append("| %s | %s | %s | %s | %s |" % (label, unit, spread(per_side[0]), spread(per_side[1]), change))
    return "\n".join(lines)


class Context:
    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("start", nargs="?", help="the start's Release build tree")
    parser.add_argument("end", nargs="?", help="the end's Release build tree")
    parser.add_argument("--start-commit", help="the start's commit for the codec (its source tree's HEAD)")
    parser.add_argument("--end-commit", help="the end's commit for the codec (its source tree's HEAD)")
    parser.add_argument("--codec-commit", default="d012775", help="the stack the codec is compared with")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each tree, interleaved")
    parser.add_argument("--cores", default="6,7", help="the two cores; one-core figures take the last")
    parser.add_argument("--groups", default=",".join(GROUPS), help="a comma-separated subset of " + ",".join(GROUPS))
    parser.add_argument("--callgrind-start", help="the start's tree for callgrind (the start's build)")
    parser.add_argument("--callgrind-end", help="the end's tree for callgrind (the end's build)")
    parser.add_argument("--tools", help="resident_unread_answers to use (the end's, else the start's)")
    parser.add_argument("--opens", type=int, default=10000, help="of the lost-channels run")
    parser.add_argument("--clients", type=int, default=49, help="of the memory figures")
    parser.add_argument("--forwarding-no-trace", action="store_true",
                        help="the forwarding server records nothing into its client trace")
    parser.add_argument("--build", default=os.path.join(TREE, "build", "figures"), help="folder of the codec builds")
    parser.add_argument("--jobs", type=int, default=2, help="of the codec builds")
    parser.add_argument("--json", help="file of every run's values (default: <build>/figures.json)")
    parser.add_argument("--report", metavar="JSON", help="print the table of an earlier session's file; measure nothing")
    args = parser.parse_args()
    if args.report:
        with open(args.report) as saved:
            report(json.load(saved))
        return
    if not args.start or not args.end:
        parser.error("the start's and the end's build trees are needed")
    groups = [g for g in args.groups.split(",") if g]
    unknown = [g for g in groups if g not in GROUP_RUNNERS]
    if unknown:
        parser.error("unknown groups: %s" % ", ".join(unknown))
    os.makedirs(args.build, exist_ok=True)
    args.json = args.json or os.path.join(args.build, "figures.json")

    ctx = Context()
    ctx.args = args
    ctx.one_core = args.cores.split(",")[-1].split("-")[-1]
    ctx.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    ctx.codec_args = argparse.Namespace(min_time=0.05, repetitions=3)
    sides = []
    for name, build, commit, cg in (("start", args.start, args.start_commit, args.callgrind_start),
                                    ("end", args.end, args.end_commit, args.callgrind_end)):
        build = os.path.abspath(build)
        source = source_of(build)
        if not commit:
            commit = subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], check=True, capture_output=True,
                                    text=True).stdout.strip()
        sides.append({"name": name, "build": build, "source": source, "commit": commit[:12],
                      "callgrind": os.path.abspath(cg) if cg else build,
                      "kxtestserver": find_program(build, "kxtestserver")})
    ctx.tools = args.tools
    if not ctx.tools:
        for side in reversed(sides):
            candidate = os.path.join(side["build"], "benchmarks", "resident_unread_answers")
            if os.access(candidate, os.X_OK):
                ctx.tools = candidate
                break
    base_sha = args.codec_commit
    if "codec" in groups:
        ctx.codec_shapes = {}
        for side in sides:
            print("building bench_codec of %s and of %s ..." % (side["commit"], args.codec_commit), flush=True)
            side["codec"] = build_codec(side["commit"], args.codec_commit, args)
            ctx.codec_shapes[side["name"]] = codec.list_shapes(side["codec"][0])
        base_sha = subprocess.run(["git", "-C", TREE, "rev-parse", "--short", args.codec_commit], check=True,
                                  capture_output=True, text=True).stdout.strip()

    print("start: %s (%s)\nend: %s (%s)\ncores %s (one core: %s); groups %s; %d rounds; memory clients from %s" %
          (sides[0]["build"], sides[0]["commit"], sides[1]["build"], sides[1]["commit"], args.cores, ctx.one_core,
           ",".join(groups), args.rounds, ctx.tools), flush=True)
    runs = []
    began = time.time()
    for round_ in range(args.rounds):
        ctx.round = round_
        for side in sides:
            load = os.getloadavg()
            started = time.time()
            print("run %d of %d, %s: load %.2f %.2f %.2f" % (len(runs) + 1, 2 * args.rounds, side["name"], *load),
                  flush=True)
            values, failures = {}, {}
            for group in groups:
                group_began = time.time()
                try:
                    values.update(GROUP_RUNNERS[group](side, ctx))
                except (Failed, KeyError, ValueError, OSError) as failure:
                    failures[group] = str(failure) or repr(failure)
                    print("  %s FAILED: %s" % (group, failures[group]), flush=True)
                    continue
                print("  %s: %.0f s" % (group, time.time() - group_began), flush=True)
            values["run.seconds"] = time.time() - started
            runs.append({"side": side["name"], "load": load, "values": values, "failures": failures})
            with open(args.json, "w") as out:
                json.dump({"sides": sides, "runs": runs, "base": base_sha, "opens": args.opens, "cores": args.cores,
                           "one_core": ctx.one_core, "minutes": (time.time() - began) / 60, "json": args.json},
                          out, indent=1)

    report({"sides": sides, "runs": runs, "base": base_sha, "opens": args.opens, "cores": args.cores,
            "one_core": ctx.one_core, "minutes": (time.time() - began) / 60, "json": args.json})


def report(data):
    """The closing lines and the table of a session's runs (or of its --json file)."""
    sides, runs = data["sides"], data["runs"]
    counts = [sum(1 for r in runs if r["side"] == side["name"]) for side in sides]
    print()
    print("%d and %d runs of the start (%s) and the end (%s), interleaved (start, end, ...), in %.0f minutes; "
          "cores %s, one core %s." % (counts[0], counts[1], sides[0]["commit"], sides[1]["commit"], data["minutes"],
                                      data["cores"], data["one_core"]))
    if any(side["callgrind"] != side["build"] for side in sides):
        print("callgrind on %s and %s" % (sides[0]["callgrind"], sides[1]["callgrind"]))
    print("Load average (1, 5, 15 min) at the start of each run: " +
          "; ".join("%s %.2f %.2f %.2f" % (r["side"], *r["load"]) for r in runs))
    missing = ["run %d (%s) %s" % (i + 1, r["side"], g) for i, r in enumerate(runs) for g in r["failures"]]
    if missing:
        print("Failed: " + ", ".join(missing))
    print("Each cell: min / median / max over the runs; end/start is the ratio of the medians.")
    print()
    print(table(runs, ("start", "end"), data["base"], data["opens"]))
    print()
    print("values of every run: %s" % data["json"])


if __name__ == "__main__":
    main()
