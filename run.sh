#!/usr/bin/env bash
# Builds the program and starts it: ./run.sh [project-dir]
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target kxprobolex
exec build/release/app/kxprobolex "$@"
