#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROUNDS] [BENCHMARK ARGUMENTS...]: the launch benchmark inside a private desktop.
# Serves the fixture pages on a loopback port, then measures, in ROUNDS interleaved rounds (default
# 5), launch to the first mapped window of ours (signed in) and of epiphany-browser (when installed)
# opening the same page, the memory of ours showing a page of 500 rows, and a query handed over by a
# second launch; prints each as median [min..max] over the rounds, the ratio round by round, and the
# load average.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-5}"
shift $(($# < 2 ? $# : 2)) # the rest goes to the benchmark program, as --benchmark_filter=...
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$rounds" "$@"
fi
source "$root/bench/support/rounds.sh"
kv_bench_begin

# The fixture pages, and a page of 500 rows (a text, a button and a link each) for the memory figure.
mkdir "$kv_work/site"
ln -s "$root/tests/fixtures/pages" "$kv_work/site/pages"
python3 -c 'print("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Rows</title></head><body>" + "".join(
  f"<div>Row {i} <button>Button {i}</button> <a href=\"#r{i}\">Link {i}</a></div>" for i in range(500)) + "</body></html>")' \
  >"$kv_work/site/rows.html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$kv_work/site" >/dev/null 2>&1 &
kv_stop_at_end $!
sleep 0.5

# The rounds interleave inside the benchmark program: one browser started per launch either way.
export KV_SHELL_BENCH_PROGRAM="$build/app/kevolta"
export KV_SHELL_BENCH_PAGE="http://127.0.0.1:$port/pages/index.html"
export KV_SHELL_BENCH_OTHER="$(command -v epiphany-browser || true)"
export KV_SHELL_BENCH_ROUNDS="$rounds"
export KV_SHELL_BENCH_MEMORY_PAGE="http://127.0.0.1:$port/rows.html"
"$build/bench/shell/bench_shell_launch" --benchmark_out="$kv_work/shell.json" --benchmark_out_format=json "$@"
kv_gbench_records 0 "$kv_work/shell.json"

echo
echo "== $rounds rounds interleaved: median [min..max] =="
kv_show \
  --row "launch to window mapped, ours (ms)=BM_LaunchToMap/ours" \
  --row "launch to window mapped, epiphany (ms)=BM_LaunchToMap/other" \
  --ratio "ratio ours / epiphany (goal <= 0.7)=BM_LaunchToMap/ours / BM_LaunchToMap/other" \
  --row "forwarded query (ms; goal <= 150)=BM_ForwardedQuery" \
  --row "ours, 500-row page, all processes, PSS (MiB)=BM_PageMemory/ours.pss_mib" \
  --row "ours, 500-row page, network processes=BM_PageMemory/ours.network_processes"
