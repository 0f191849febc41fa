#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROWS] [ROUNDS]: the accessibility benchmark inside a private desktop. Shows a page
# of ROWS rows (default 500), each a button and a link, in our browser window; then, in ROUNDS
# interleaved rounds (default 5), ours and pyatspi in turn: full snapshots of it (role, name, frame and
# children of every element) through our backend (first reads, and reads through its tree mirror),
# one screen frame read, the element query cold and warm (and the warm query's read of its candidates'
# names alone, which the page answers) and whether it sees the page's renamed labels;
# pyatspi's walk of the same page in a fresh process (its first walk and its second) and its frame
# read. Prints each figure and each ratio as median [min..max] over the rounds, and the load average.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rows="${2:-500}"
rounds="${3:-5}"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$rows" "$rounds"
fi
source "$root/bench/support/rounds.sh"
page="$build/bench/accessibility/kv-ax-bench-page"
bench="$build/bench/accessibility/bench_accessibility"
kv_bench_begin

"$page" --rows "$rows" >"$kv_work/page.log" 2>&1 &
page_pid=$!
kv_stop_at_end "$page_pid"
for _ in $(seq 1 300); do
  grep -q "kv-ax-bench-page: ready" "$kv_work/page.log" && break
  sleep 0.1
done
grep -q "kv-ax-bench-page: ready" "$kv_work/page.log" || { echo "the page never loaded" >&2; cat "$kv_work/page.log" >&2; exit 1; }

ours() {
  echo "== round $1: ours, bench_accessibility ($rows rows) =="
  KV_AX_BENCH_PID=$page_pid "$bench" --benchmark_min_time=0.5 --benchmark_out="$kv_work/ours.json" \
    --benchmark_out_format=json
  kv_gbench_records "$1" "$kv_work/ours.json"
}

# pyatspi is only importable with the system interpreter. Each process walks twice: its first walk is
# the cold one a script meets, the second profits from libatspi's own cache.
pyatspi() {
  echo "== round $1: pyatspi, the same walk in a fresh process =="
  /usr/bin/python3 "$here/pyatspi_walk.py" "$page_pid" 2 | tee "$kv_work/pyatspi.txt"
  local walk=0 count seconds reads
  while read -r count seconds; do
    walk=$((walk + 1))
    kv_record "$1" "pyatspi.walk$walk" "$(python3 -c "print(1000 * $seconds)")"
    kv_record "$1" "pyatspi.elements" "$count"
  done < <(sed -nE 's/^pyatspi walk: ([0-9]+) elements in ([0-9.]+) s.*/\1 \2/p' "$kv_work/pyatspi.txt")
  read -r reads seconds < <(sed -nE 's/^pyatspi GetExtents: ([0-9]+) reads in ([0-9.]+) s.*/\1 \2/p' "$kv_work/pyatspi.txt")
  kv_record "$1" "pyatspi.GetExtents" "$(python3 -c "print(1e3 * $seconds / $reads)")"
}

kv_rounds "$rounds" ours pyatspi

echo
echo "== $rows rows, $rounds rounds interleaved: median [min..max] =="
kv_show \
  --row "elements, ours=BM_Snapshot/bulk.elements" \
  --row "elements, pyatspi=pyatspi.elements" \
  --row "ours, snapshot, bulk read through the cache (ms)=BM_Snapshot/bulk" \
  --row "ours, snapshot, level-by-level walk (ms)=BM_Snapshot/walk" \
  --row "ours, snapshot through the tree mirror (ms)=BM_Snapshot/mirror" \
  --row "pyatspi, first walk (ms)=pyatspi.walk1" \
  --row "pyatspi, second walk, its cache (ms)=pyatspi.walk2" \
  --ratio "ratio pyatspi first walk / ours bulk=pyatspi.walk1 / BM_Snapshot/bulk" \
  --ratio "ratio pyatspi second walk / ours bulk=pyatspi.walk2 / BM_Snapshot/bulk" \
  --ratio "ratio pyatspi first walk / ours walk=pyatspi.walk1 / BM_Snapshot/walk" \
  --ratio "ratio pyatspi first walk / ours mirror=pyatspi.walk1 / BM_Snapshot/mirror" \
  --row "ours, one frame read, AXFrame (ms)=BM_Read/AXFrame" \
  --row "pyatspi, one frame read, GetExtents (ms)=pyatspi.GetExtents" \
  --ratio "ratio ours frame read / pyatspi (goal <= 1)=BM_Read/AXFrame / pyatspi.GetExtents" \
  --row "ours, one role read, AXRole (ms)=BM_Read/AXRole" \
  --row "ours, five attributes batched (ms)=BM_Read/batched5" \
  --row "getElements, cold, p50 (ms; goal <= 150)=BM_GetElements/button-by-description.p50_ms" \
  --row "getElements, warm, p50 (ms; goal <= 30)=BM_GetElements/warm.p50_ms" \
  --row "getElements found=BM_GetElements/warm.found" \
  --row "getElements, warm: its candidates' names alone, the page's part (ms)=BM_CandidateNames" \
  --row "changed labels seen by the next query=BM_ChangedLabels.seen" \
  --row "changed labels expected=BM_ChangedLabels.expected"
