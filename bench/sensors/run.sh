#!/usr/bin/env bash
# run.sh [BUILD_DIR]: the page-sensor benchmarks with their public counterparts measured in the same
# run: HTML extraction on pages of about 200 KB and 2 MB beside lxml with cssselect (python3-lxml,
# python3-cssselect), then, inside a private desktop, a text-sensor reading of a page of about 1,000
# elements beside bench/accessibility's pyatspi walk of the same page.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rows="${KV_SENSOR_BENCH_ROWS:-250}"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  pages="$(mktemp -d)"
  trap 'rm -rf "$pages"' EXIT
  echo "== ours: bench_sensors_html =="
  KV_BENCH_PAGES="$pages" "$build/bench/sensors/bench_sensors_html" --benchmark_min_time=1
  for kb in 200 2048; do
    echo "== lxml + cssselect, page of $kb KB =="
    /usr/bin/python3 "$here/lxml_extract.py" "$pages/page-$kb.html" 5
  done
  exec "$root/scripts/with-desktop" "$0" "$build"
fi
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
echo "== ours: bench_sensors_text ($rows rows) =="
KV_AX_BENCH_PID=$page_pid "$build/bench/sensors/bench_sensors_text" --benchmark_min_time=2
echo "== pyatspi: the whole application's tree, three fresh processes (first and second walk each) =="
for _ in 1 2 3; do
  /usr/bin/python3 "$root/bench/accessibility/pyatspi_walk.py" "$page_pid" 2
done
