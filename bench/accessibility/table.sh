#!/usr/bin/env bash
# table.sh [BUILD_DIR] [ROWS]: the agent's element table (the graph-search agent's numbered list of a
# window's elements) inside a private desktop, beside a pyatspi dump of the same window in the same
# run: on the GTK 3 fixture's window, then on our browser window showing a page of ROWS rows (default
# 1700, about 5,000 accessible elements). Prints the median time of each side and their ratio.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rows="${2:-1700}"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$rows"
fi
bench="$build/bench/accessibility/bench_linearized_tree"
work="$(mktemp -d)"
target_pid=""
stop_target() {
  if [[ -n "$target_pid" ]]; then
    kill "$target_pid" 2>/dev/null || true
    wait "$target_pid" 2>/dev/null || true
  fi
  target_pid=""
}
cleanup() {
  stop_target
  rm -rf "$work"
}
trap cleanup EXIT

measure() { # name, tables, walks: ours, then pyatspi in three fresh processes, on $target_pid
  local name="$1" tables="$2" walks="$3"
  "$bench" "$target_pid" "$tables" | tee "$work/$name-ours.txt"
  local title
  title="$(sed -n 's/^window: //p' "$work/$name-ours.txt")"
  # pyatspi is only importable with the system interpreter. A process's first walk is the one a
  # script meets; the later ones profit from libatspi's own cache.
  for _ in 1 2 3; do
    /usr/bin/python3 "$here/pyatspi_table.py" "$target_pid" "$title" "$walks" | tee -a "$work/$name-pyatspi.txt"
  done
  /usr/bin/python3 - "$name" "$walks" "$work/$name-ours.txt" "$work/$name-pyatspi.txt" <<'PY'
import re, statistics, sys
name, walks, ours_file, py_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def times(path, pattern):
    return [(int(m.group(1)), float(m.group(2)) * 1000)
            for m in (re.search(pattern, l) for l in open(path)) if m]
first = times(ours_file, r"ours first: (\d+) rows in ([\d.]+) s")
again = times(ours_file, r"ours again: (\d+) rows in ([\d.]+) s")
py = [(int(m.group(1)), int(m.group(2)), float(m.group(3)) * 1000)
      for m in (re.search(r"pyatspi table: (\d+) elements, (\d+) rows in ([\d.]+) s", l) for l in open(py_file)) if m]
py_first = statistics.median(t for i, (_, _, t) in enumerate(py) if i % walks == 0)
py_all = statistics.median(t for _, _, t in py)
o_first = statistics.median(t for _, t in first)
o_again = statistics.median(t for _, t in again)
print(f"== {name}: {py[0][0]} elements; table rows: ours {first[0][0]}, pyatspi {py[0][1]}")
print(f"ours, mirror forgotten, p50 of {len(first)}: {o_first:9.1f} ms")
print(f"ours, mirror kept, p50 of {len(again)}:      {o_again:9.1f} ms")
print(f"pyatspi, first walk of a process, p50 of {len(py) // walks}: {py_first:9.1f} ms")
print(f"pyatspi, every walk, p50 of {len(py)}:       {py_all:9.1f} ms")
for runs in ("with", "without"):
    read = times(ours_file, r"read " + runs + r" text runs: (\d+) nodes in ([\d.]+) s")
    if read:
        print(f"its bulk read alone, {runs} text runs ({read[0][0]} nodes), p50: {statistics.median(t for _, t in read):9.1f} ms")
print(f"ours (mirror forgotten) / pyatspi every walk: {o_first / py_all:6.2f}x (goal <= 0.5x)")
print(f"ours (mirror kept) / pyatspi every walk:      {o_again / py_all:6.2f}x")
PY
}

"$build/tests/fixtures/kv-fixture-gtk3" --log "$work/fixture-log.jsonl" >/dev/null 2>&1 &
target_pid=$!
echo "== fixture: bench_linearized_tree =="
measure fixture 15 3
stop_target

"$build/bench/accessibility/kv-ax-bench-page" --rows "$rows" >"$work/page.log" 2>&1 &
target_pid=$!
for _ in $(seq 1 300); do
  grep -q "kv-ax-bench-page: ready" "$work/page.log" && break
  sleep 0.1
done
grep -q "kv-ax-bench-page: ready" "$work/page.log" || { echo "the page never loaded" >&2; cat "$work/page.log" >&2; exit 1; }
echo
echo "== page of $rows rows: bench_linearized_tree =="
measure page 5 1
