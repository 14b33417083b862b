#!/usr/bin/env bash
# Builds the program and starts it: ./run.sh [project-dir]
# KX_JOBS sets the number of build jobs (all cores by default), as for test.sh.
set -euo pipefail
cd "$(dirname "$0")"
# The program cannot start without a display: say so before minutes of
# building, with the same advice the program gives.
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
       "to run without one, set QT_QPA_PLATFORM=offscreen" >&2
  exit 1
fi
tools/deps.sh
jobs="${KX_JOBS:-$(nproc)}"
mkdir -p build/release
log=build/release/configure.log
if [ -f build/release/CMakeCache.txt ]; then
  echo "Configuring build/release (checking for changed build files)..."
else
  echo "Configuring build/release for the first time: checking the compilers, finding Qt 5, OpenSSL and the" \
       "icon theme (about 20 s)..."
fi
if ! cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF \
     >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: configuring failed (output above, also in $log)" >&2
  exit 1
fi
echo "Building kxprobolex with $jobs jobs..."
cmake --build build/release --parallel "$jobs" --target kxprobolex
# The translations are looked up in the working directory: run from bin/.
args=()
for a in "$@"; do args+=("$(realpath -m -- "$a")"); done
cd build/release/bin
exec ./kxprobolex "${args[@]+"${args[@]}"}"
