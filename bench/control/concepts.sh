#!/usr/bin/env bash
# concepts.sh [BUILD_DIR]: conceptsExist of the primitive controller on a page of 375 rows (about
# 1,500 elements) inside a private desktop, then a pyatspi walk of the same application beside it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build"
fi
rows=375
page="$build/bench/accessibility/kv-ax-bench-page"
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
KV_AX_BENCH_PID=$page_pid KV_AX_BENCH_ROWS=$rows "$build/bench/control/bench_control_concepts" --benchmark_min_time=1
/usr/bin/python3 "$root/bench/accessibility/pyatspi_walk.py" "$page_pid" 3 || echo "pyatspi walk unavailable"
