#!/bin/sh
# Soak benchmark, run by hand: the hostile-peer load of the test suite
# (mutated chunks, unfinished messages of up to 200 chunks of 65,000 bytes
# left by a hang-up, held half-handshakes, connect-and-close cycles, real
# Reads) repeated against the kxtestserver program for a number of seconds,
# printing the server's resident set size after every minute.
#
#   benchmarks/soak_hostile_peer.sh <build dir> [seconds=300] [record|no-record]
#
# With "no-record" (the default) the server keeps no record of requests and
# events, so the figures show the stack's own memory; "record" shows what the
# record adds. The goal: RSS after minute 5 within 5% of RSS after minute 1.
set -eu
build=${1:?usage: soak_hostile_peer.sh <build dir> [seconds] [record|no-record]}
seconds=${2:-300}
record=${3:-no-record}
program="$build/tests/stack/stack_server_tests"
[ -x "$program" ] || { echo "not built: $program" >&2; exit 2; }
args=""
[ "$record" = "no-record" ] && args="--no-record"
echo "soak: $seconds s, $record"
KX_HOSTILE_SECONDS=$seconds KX_HOSTILE_SERVER_ARGS=$args "$program" \
    --gtest_filter="HostilePeer.TheServerSurvivesAndServesAReadAfterwards" | grep -E "^minute|FAILED|PASSED"
