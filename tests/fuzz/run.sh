#!/usr/bin/env bash
# Builds the keyed-archive fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs it for a bounded time from the seed archives in tests/fuzz/corpus.
#   tests/fuzz/run.sh [seconds]      (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-$root/build/fuzz}
mkdir -p "$out/work-corpus"
out=$(cd "$out" && pwd)
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root/tests/fuzz/keyed_archive_fuzz.cpp" \
  "$root/src/base/KeyedArchive.cpp" "$root/src/base/BinaryPlist.cpp" "$root/src/base/TextUtil.cpp" "$root/src/base/Value.cpp" \
  "$root/src/base/Log.cpp" -o "$out/keyed_archive_fuzz"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
cd "$out"  # crash, leak and timeout reproducers land here
"$out/keyed_archive_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$out/work-corpus" "$root/tests/fuzz/corpus"
