#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite, runs the codec's tests once more on a stack
# built with its plain C paths (build/portable), builds the stack and its
# test programs once more optimised with warnings as errors (build/werror),
# builds the fuzz targets with clang and libFuzzer (build/fuzz) and runs each
# once over its seed corpus, then builds the stack and its threaded tests
# with ThreadSanitizer (build/tsan) and runs those; exits non-zero on any
# failure, warning or data race. The formatting of the C and C++ sources is
# checked first, before anything is built.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
tools/format.sh --check
jobs="${KX_JOBS:-$(nproc)}"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON >/dev/null
cmake --build build/test --parallel "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd build/test && ctest --output-on-failure --parallel "$jobs" --timeout 600)

# The codec's plain C paths, which a host with 16-byte registers never
# takes: the stack built once more with them forced, and its codec tests run
# on it under the sanitizers.
cmake -S . -B build/portable -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_PORTABLE_CODEC=ON >/dev/null
cmake --build build/portable --parallel "$jobs" --target stack_core_tests stack_types_tests stack_fuzz_tests
(cd build/portable/tests/stack &&
    ./stack_core_tests --gtest_brief=1 --gtest_filter='EncoderWire.*:MemoryStreamSpace.*:DecoderMalformed.*:BuiltInTypes.*:Variant.*' &&
    ./stack_types_tests --gtest_brief=1 && ./stack_fuzz_tests --gtest_brief=1)

# The stack, its test programs and the test server optimised, with the
# warnings only the optimiser finds (stringop-overflow, array-bounds) as
# errors; built, not run (the suite ran above). The whole tree optimised
# would take CI about as long again as everything else.
cmake -S . -B build/werror -DCMAKE_BUILD_TYPE=Release -DKX_WERROR=ON -DKX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/werror --parallel "$jobs" --target stack_programs

# The fuzz targets as libFuzzer builds them, with clang: only they and the
# libraries they link are built, unoptimised, and each runs once over its
# seed corpus (-runs=0: the seeds, no mutation), so that nothing breaks
# the fuzzers' own build unseen.
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKX_BUILD_FUZZERS=ON -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF >/dev/null
fuzzers=()
for src in fuzz/fuzz_*.c fuzz/fuzz_*.cpp; do
    name="$(basename "${src%.*}")"
    fuzzers+=("$name")
done
cmake --build build/fuzz --parallel "$jobs" --target "${fuzzers[@]}"
for name in "${fuzzers[@]}"; do
    build/fuzz/fuzz/"$name" -runs=0 "fuzz/corpus/${name#fuzz_}" 2>build/fuzz/"$name".log ||
        { cat build/fuzz/"$name".log; echo "$name failed on its seed corpus" >&2; exit 1; }
done

# The tests whose threads meet in the stack (its core, platform, transport
# and server programs) once more under ThreadSanitizer: a race fails them.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DKX_TSAN=ON >/dev/null
cmake --build build/tsan --parallel "$jobs"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}"
cd build/tsan
ctest --output-on-failure --parallel "$jobs" --timeout 600
