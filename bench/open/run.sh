#!/usr/bin/env bash
# run.sh [BUILD_DIR] [RUNS] [ROUNDS] [BASELINE]: Open of the GTK 3 fixture inside a private desktop,
# ROUNDS rounds (5 by default) of RUNS Opens (3 by default). With BASELINE (another build of
# bench_open, say of the commit before a change), each round runs the baseline, then this build
# (A B A B ...), so both see the same load. Prints every Open, then each side's median [min..max]
# over all its Opens and the load average before and after.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-3}"
rounds="${3:-5}"
baseline="${4:-}"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$runs" "$rounds" "$baseline"
fi
current="$build/bench/open/bench_open"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
  sides=(current)
  [[ -n "$baseline" ]] && sides=(baseline current)
  for side in "${sides[@]}"; do
    program="$current"
    [[ "$side" == baseline ]] && program="$baseline"
    "$program" "$runs" | sed "s/^/$side round $round: /" | tee -a "$out/$side.log"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for side in baseline current; do
  [[ -f "$out/$side.log" ]] || continue
  grep -E '^[a-z]+ round [0-9]+: Open [0-9]+: [0-9]+ ms$' "$out/$side.log" |
    sed -E 's/.*: ([0-9]+) ms$/\1/' | sort -n |
    awk -v side="$side" '{ v[NR] = $1 } END {
      if (NR == 0) { print side ": no Open succeeded"; exit }
      printf "%s Open p50: %d ms [%d..%d] over %d Opens\n", side, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
done
