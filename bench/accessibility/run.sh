#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROWS]: the accessibility benchmark inside a private desktop. Shows a page of ROWS
# rows (default 500), each a button and a link, in our browser window; takes full snapshots of it
# (role, name, frame and children of every element) through our backend (first reads, and reads
# through its tree mirror) and through pyatspi; prints both and the ratio; then the element query
# cold and warm, and whether it sees the page's renamed labels.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rows="${2:-500}"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$rows"
fi
page="$build/bench/accessibility/kv-ax-bench-page"
bench="$build/bench/accessibility/bench_accessibility"
work="$(mktemp -d)"
page_pid=""
cleanup() {
  [[ -n "$page_pid" ]] && kill "$page_pid" 2>/dev/null && wait "$page_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$page" --rows "$rows" >"$work/page.log" 2>&1 &
page_pid=$!
for _ in $(seq 1 300); do
  grep -q "kv-ax-bench-page: ready" "$work/page.log" && break
  sleep 0.1
done
grep -q "kv-ax-bench-page: ready" "$work/page.log" || { echo "the page never loaded" >&2; cat "$work/page.log" >&2; exit 1; }

echo "== ours: bench_accessibility ($rows rows) =="
KV_AX_BENCH_PID=$page_pid "$bench" --benchmark_min_time=2 --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json

echo
echo "== pyatspi: the same walk, three fresh processes =="
# pyatspi is only importable with the system interpreter. Each process walks twice: its first walk is
# the cold one a script meets, the second profits from libatspi's own cache.
for _ in 1 2 3; do
  /usr/bin/python3 "$here/pyatspi_walk.py" "$page_pid" 2 | tee -a "$work/pyatspi.txt"
done

echo
/usr/bin/python3 - "$work/ours.json" "$work/pyatspi.txt" <<'PY'
import json, re, statistics, sys
ours = {b["name"].removesuffix("/real_time"): b for b in json.load(open(sys.argv[1]))["benchmarks"]}
lines = open(sys.argv[2]).read().splitlines()
walks = [(int(m.group(1)), float(m.group(2))) for m in (re.search(r"(\d+) elements in ([\d.]+) s", l) for l in lines) if m]
cold = [s for i, (_, s) in enumerate(walks) if i % 2 == 0]
warm = [s for i, (_, s) in enumerate(walks) if i % 2 == 1]
def ms(name):
    b = ours[name]
    return b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]], int(b["elements"])
bulk, n = ms("BM_Snapshot/bulk")
walk, _ = ms("BM_Snapshot/walk")
py_cold = statistics.median(cold) * 1000
py_warm = statistics.median(warm) * 1000
print(f"elements: ours {n}, pyatspi {walks[0][0]}")
print(f"ours, bulk read through the cache: {bulk:8.1f} ms  ({1000 * bulk / n:.1f} us/element)")
print(f"ours, level-by-level walk:        {walk:8.1f} ms  ({1000 * walk / n:.1f} us/element)")
print(f"pyatspi, first walk (median of 3): {py_cold:8.1f} ms  ({1000 * py_cold / n:.1f} us/element)")
print(f"pyatspi, second walk (its cache):  {py_warm:8.1f} ms")
print(f"ratio pyatspi first walk / ours bulk:  {py_cold / bulk:6.1f}x")
print(f"ratio pyatspi second walk / ours bulk: {py_warm / bulk:6.1f}x")
print(f"ratio pyatspi first walk / ours walk:  {py_cold / walk:6.1f}x")
mirror = ours.get("BM_Snapshot/mirror")
if mirror:
    m, _ = ms("BM_Snapshot/mirror")
    print(f"ours, through the tree mirror:    {m:8.1f} ms  (ratio pyatspi first walk / it: {py_cold / m:.1f}x)")
query = ours.get("BM_GetElements/button-by-description")
if query:
    t = query["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[query["time_unit"]]
    print(f"Kevolax.getElements, cold (mirror forgotten): {t:8.1f} ms ({int(query['found'])} found; goal <= 150 ms)")
warm = ours.get("BM_GetElements/warm")
if warm:
    print(f"Kevolax.getElements, warm p50:                {warm['p50_ms']:8.1f} ms ({int(warm['found'])} found; goal <= 30 ms)")
labels = ours.get("BM_ChangedLabels/iterations:5")
if labels:
    print(f"changed labels seen by the next query: {int(labels['seen'])} of {int(labels['expected'])}")
PY
