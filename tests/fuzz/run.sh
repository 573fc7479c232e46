#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each
# for a bounded time, all at once, from its seeds in tests/fuzz/corpus/<name> (when present).
#   tests/fuzz/run.sh [seconds] [name...]
# Without seconds each target runs for its own time below; with them, every target runs that
# long. Names pick targets (default: all). Reproducers of a crash, leak or timeout land in
# $FUZZ_BUILD_DIR/<name>/ and the output in $FUZZ_BUILD_DIR/<name>.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

# One line per target: name, seconds, then the target's source and the sources it fuzzes
# (relative to the repository).
targets=(
  "keyed_archive 60 tests/fuzz/keyed_archive_fuzz.cpp src/base/KeyedArchive.cpp src/base/BinaryPlist.cpp src/base/TextUtil.cpp src/base/Value.cpp src/base/Log.cpp"
  "wisycom_frame 30 tests/fuzz/wisycom_frame_fuzz.cpp src/wireless/WisycomCodec.cpp src/base/Log.cpp"
  "lectrosonics_line 30 tests/fuzz/lectrosonics_line_fuzz.cpp src/wireless/LectrosonicsParse.cpp src/base/TextUtil.cpp src/base/Value.cpp src/base/Log.cpp"
  "em_datagram 30 tests/fuzz/em_datagram_fuzz.cpp src/wireless/EMStatus.cpp src/base/TextUtil.cpp src/base/Log.cpp"
  "sony_status 30 tests/fuzz/sony_status_fuzz.cpp src/sony_dwx/sony_dwx.cpp"
)

seconds=""
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
out=${FUZZ_BUILD_DIR:-$root/build/fuzz}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

chosen=()
for line in "${targets[@]}"; do
  read -r name own sources <<<"$line"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  files=()
  for s in $sources; do files+=("$root/$s"); done
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "${files[@]}" -o "$out/${name}_fuzz"
  chosen+=("$name ${seconds:-$own}")
done
if [ ${#chosen[@]} -eq 0 ]; then
  echo "run.sh: no fuzz target named $*" >&2
  exit 2
fi

pids=()
for entry in "${chosen[@]}"; do
  read -r name time <<<"$entry"
  mkdir -p "$out/$name/work-corpus"
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds+=("$root/tests/fuzz/corpus/$name")
  ( cd "$out/$name" && "$out/${name}_fuzz" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 "$out/$name/work-corpus" "${seeds[@]}" ) >"$out/$name.log" 2>&1 &
  pids+=("$!")
done

status=0
for i in "${!pids[@]}"; do
  read -r name time <<<"${chosen[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz $name: ${time} s, $(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$name.log" | awk '{print $2}') runs, clean"
  else
    echo "fuzz $name: FAILED (see $out/$name.log and reproducers in $out/$name)"
    tail -n 40 "$out/$name.log"
    status=1
  fi
done
exit $status
