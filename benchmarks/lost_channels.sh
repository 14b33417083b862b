#!/bin/sh
# Lost-channel benchmark, run by hand on a Release build: a peer opens a
# secure channel and drops its connection, over and over (from four threads),
# against the loopback test server in the test program's process; printed
# are the opens a second, the channels the server still holds, the heap it
# grew by after its first 100 channels, and the 90th percentile of 100
# GetEndpoints of a fresh client (the least of three clients') after the
# first 100 and after all of them.
#
#   benchmarks/lost_channels.sh <build dir> [opens=10000] [runs=3]
#
# The goal: the heap within a few MB of where it was after the first 100,
# and the GetEndpoints figure as it was then.
set -eu
build=${1:?usage: lost_channels.sh <build dir> [opens] [runs]}
opens=${2:-10000}
runs=${3:-3}
program="$build/tests/stack/stack_server_tests"
[ -x "$program" ] || { echo "not built: $program" >&2; exit 2; }
run=0
while [ "$run" -lt "$runs" ]; do
    run=$((run + 1))
    KX_LOST_CHANNELS=$opens KX_LOST_CHANNELS_REPORT=1 "$program" \
        --gtest_filter="LostChannels.OpensDroppedOverAndOver*" | grep -E "^opens|FAILED"
done
