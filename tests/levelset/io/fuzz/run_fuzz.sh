#!/usr/bin/env bash
# Builds the parameter reader's fuzz target with clang into a folder and runs
# it for a number of seconds:
#
#   tests/levelset/io/fuzz/run_fuzz.sh BUILD_DIR [SECONDS]   (default 60)
#
# The inputs it finds go to BUILD_DIR/corpus (never committed); the seeds in
# seeds/ stay as they are. Exits non-zero when the build fails or the fuzzer
# finds a fault (the crashing input is left in BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
build="${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS]}"
seconds="${2:-60}"
clangxx="$(command -v clang++ || true)"
[ -n "$clangxx" ] || { echo "run_fuzz.sh: clang++ not found (Debian: clang)"; exit 1; }
# libFuzzer's runtime is a package of its own on Debian (libclang-rt-N-dev).
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
  > "$probe/probe.cpp"
"$clangxx" -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null ||
  { echo "run_fuzz.sh: $clangxx cannot link libFuzzer (Debian: libclang-rt-<version>-dev)"; exit 1; }

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
  -DVYN_FUZZ=ON -DVYN_BUILD_TESTS=OFF -DVYN_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target fuzz_parseinputfile -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))"

mkdir -p "$build/corpus"
cd "$build"
# The reader's messages would drown the fuzzer's own: closed (fd 1 and 2 of
# the target only).
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./tests/levelset/io/fuzz/fuzz_parseinputfile -max_total_time="$seconds" -close_fd_mask=3 -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus "$here/seeds"
