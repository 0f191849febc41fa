#!/usr/bin/env bash
# run.sh [BUILD_DIR]: the overlap filter benchmark, then the tree-text benchmark inside a private
# desktop on pages of 125, 375 and 1,250 rows (about 500, 1,500 and 5,000 elements).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  "$build/bench/control/bench_control"
  exec "$root/scripts/with-desktop" "$0" "$build"
fi
page="$build/bench/accessibility/kv-ax-bench-page"
bench="$build/bench/control/bench_control_tree_text"
work="$(mktemp -d)"
page_pid=""
cleanup() {
  [[ -n "$page_pid" ]] && kill "$page_pid" 2>/dev/null && wait "$page_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for rows in 125 375 1250; do
  "$page" --rows "$rows" >"$work/page.log" 2>&1 &
  page_pid=$!
  for _ in $(seq 1 300); do
    grep -q "kv-ax-bench-page: ready" "$work/page.log" && break
    sleep 0.1
  done
  grep -q "kv-ax-bench-page: ready" "$work/page.log" || { echo "the page never loaded" >&2; cat "$work/page.log" >&2; exit 1; }
  echo "== $rows rows =="
  KV_AX_BENCH_PID=$page_pid "$bench" --benchmark_min_time=1
  kill "$page_pid" 2>/dev/null && wait "$page_pid" 2>/dev/null || true
  page_pid=""
done
