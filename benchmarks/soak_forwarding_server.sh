#!/bin/sh
# Soak benchmark, run by hand: the hostile-peer load of soak_hostile_peer.sh
# against the forwarding server (the soak_forwarding_server program: KxServer
# in front of the kxtestserver program) for a number of seconds, while a
# steady client keeps one channel through it and reads every 10 s. Prints
# the forwarding server's resident set size and descriptors after every
# minute, the steady client's Reads answered, and the descriptors after the
# load.
#
#   benchmarks/soak_forwarding_server.sh <build dir> [seconds=300] [record|no-record]
#
# The underlying server keeps no record of requests. With "no-record" (the
# default) the forwarding server does not record into the client trace
# either, so the figures show the server's own memory; "record" shows what
# the trace adds (it keeps up to 100,000 rows). Goals: RSS after minute 5
# within 5% of RSS after minute 1, every steady Read answered, descriptors
# back to where they were after the first client.
set -eu
build=${1:?usage: soak_forwarding_server.sh <build dir> [seconds] [record|no-record]}
seconds=${2:-300}
record=${3:-no-record}
program="$build/tests/stack/stack_server_tests"
forwarding="$build/benchmarks/soak_forwarding_server"
for p in "$program" "$forwarding"; do
  [ -x "$p" ] || { echo "not built: $p" >&2; exit 2; }
done
args="--no-record --no-trace"
[ "$record" = "record" ] && args=--no-record
echo "soak of the forwarding server: $seconds s, $record"
KX_HOSTILE_SECONDS=$seconds KX_HOSTILE_PROGRAM=$forwarding KX_HOSTILE_SERVER_ARGS=$args \
  "$program" --gtest_filter="HostilePeer.*" | grep -E "^minute|^steady|^descriptors|FAILED|PASSED"
