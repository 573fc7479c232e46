#!/usr/bin/env bash
# The whole program's CPU share of one core under a show's load: a Release build of the
# program with 64 enabled channels on a 64-input JACK dummy server at 96 kHz and 128 frames,
# a tone on all inputs and one TCP level client reading. Builds what it needs, then runs
# bench_program_cpu inside scripts/in-testenv on a JACK server of its own name (never the
# test environment's default one), stopped by its PID at the end.
#
#   bash bench/program_cpu.sh                 # 60 s
#   bash bench/program_cpu.sh --seconds 20    # shorter; other options: see bench/program_cpu.cpp
#   bash bench/program_cpu.sh --perf /tmp/lumvara.perf   # also a perf profile of the program
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}

if [ "${LUMVARA_IN_TESTENV:-}" != "1" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVARA_SANITIZE=OFF \
    -DLUMVARA_TESTS=ON -DLUMVARA_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target lumvara bench_program_cpu
  exec bash "$root/scripts/in-testenv" env BUILD_DIR="$build" bash "$0" "$@"
fi

server="lumvara-cpu-$$"
if [ "${LUMVARA_JACK_REALTIME:-0}" = "1" ]; then
  rt=(--realtime --realtime-priority 10)
else
  rt=(--no-realtime)
fi
log="${LUMVARA_TESTENV_DIR:-/tmp}/$server.log"
jackd -n "$server" "${rt[@]}" -d dummy -r 96000 -p 128 -C 64 -P 8 >"$log" 2>&1 &
jack_pid=$!
cleanup() {
  kill "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if ! jack_wait -s "$server" -w -t 15 >/dev/null 2>&1; then
  echo "program_cpu: the JACK dummy server did not start:" >&2
  cat "$log" >&2
  exit 2
fi
echo "machine: $(nproc) cores; $(uname -r); program: $build/lumvara"
JACK_DEFAULT_SERVER="$server" "$build/bench/bench_program_cpu" --program "$build/lumvara" "$@"
