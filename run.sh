#!/usr/bin/env bash
# Builds the program and starts it: ./run.sh [project-dir]
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target kxprobolex
# The translations are looked up in the working directory: run from bin/.
# Without a display set QT_QPA_PLATFORM=offscreen.
args=()
for a in "$@"; do args+=("$(realpath -m -- "$a")"); done
cd build/release/bin
exec ./kxprobolex "${args[@]+"${args[@]}"}"
