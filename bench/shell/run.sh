#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROUNDS] [BENCHMARK ARGUMENTS...]: the launch benchmark inside a private desktop.
# Serves a page of 500 rows on a loopback port, then measures, in ROUNDS interleaved rounds (default
# 5), ours (signed in) and epiphany (when installed) each launched on that page: launch to the first
# mapped window, launch to the page's load event, and the memory of all the browser's processes once
# the page has settled; and a query handed over by a second launch. Prints each as median [min..max]
# over the rounds, the ratio round by round, and the load average.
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

# A page of 500 rows (a text, a button and a link each) that tells the server when it has loaded:
# every launch opens it, and its load, the window's map and the memory of all processes are read.
mkdir "$kv_work/site"
python3 -c 'print("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Rows</title></head>"
  + "<body onload=\"fetch(\x27/loaded\x27 + location.search)\">" + "".join(
  f"<div>Row {i} <button>Button {i}</button> <a href=\"#r{i}\">Link {i}</a></div>" for i in range(500))
  + "</body></html>")' >"$kv_work/site/rows.html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
: >"$kv_work/beacons"
python3 "$here/serve.py" "$kv_work/site" "$port" "$kv_work/beacons" &
kv_stop_at_end $!
sleep 0.5

# The rounds interleave inside the benchmark program: one browser started per launch either way.
export KV_SHELL_BENCH_PROGRAM="$build/app/kevolta"
export KV_SHELL_BENCH_PAGE="http://127.0.0.1:$port/rows.html"
export KV_SHELL_BENCH_BEACONS="$kv_work/beacons"
export KV_SHELL_BENCH_OTHER="$(command -v epiphany || true)"
export KV_SHELL_BENCH_ROUNDS="$rounds"
# KV_SHELL_BENCH_BEFORE (optional, from the caller): our program as built before a change, a third side.
"$build/bench/shell/bench_shell_launch" --benchmark_out="$kv_work/shell.json" --benchmark_out_format=json "$@"
kv_gbench_records 0 "$kv_work/shell.json"

echo
echo "== $rounds rounds interleaved: median [min..max] =="
kv_show \
  --row "launch to window mapped, ours (ms)=BM_Launch/ours" \
  --row "launch to window mapped, epiphany (ms)=BM_Launch/other" \
  --ratio "ratio ours / epiphany (goal <= 0.7)=BM_Launch/ours / BM_Launch/other" \
  --row "launch to page loaded, ours (ms)=BM_Launch/ours.loaded_ms" \
  --row "launch to page loaded, epiphany (ms)=BM_Launch/other.loaded_ms" \
  --row "  ours: launch to its first event, \"started\" (ms)=BM_Launch/ours.started_ms" \
  --row "  ours: launch to its back end started (ms)=BM_Launch/ours.backend_ms" \
  --row "  ours: launch to its window opened (ms)=BM_Launch/ours.window_opened_ms" \
  --row "  ours: launch to its window ready (ms)=BM_Launch/ours.ready_ms" \
  --row "  ours: launch to its window's first frame (ms)=BM_Launch/ours.first_frame_ms" \
  --row "  ours: launch to the web engine starting (ms)=BM_Launch/ours.engine_starting_ms" \
  --row "  ours: launch to the web engine's context made (ms)=BM_Launch/ours.web_context_ms" \
  --row "  ours: launch to the web engine started, its views made (ms)=BM_Launch/ours.engine_started_ms" \
  --row "  ours: launch to its view's \"loaded\" (ms)=BM_Launch/ours.loaded_event_ms" \
  --ratio "ratio ours / epiphany (goal <= 0.8)=BM_Launch/ours.loaded_ms / BM_Launch/other.loaded_ms" \
  --row "all processes, PSS, ours (MiB)=BM_Launch/ours.pss_mib" \
  --row "all processes, PSS, epiphany (MiB)=BM_Launch/other.pss_mib" \
  --ratio "ratio ours / epiphany (goal <= 1.05)=BM_Launch/ours.pss_mib / BM_Launch/other.pss_mib" \
  --row "  UI process, ours (MiB)=BM_Launch/ours.ui_pss_mib" \
  --row "  UI process, epiphany (MiB)=BM_Launch/other.ui_pss_mib" \
  --row "  web processes, ours (MiB)=BM_Launch/ours.web_pss_mib" \
  --row "  web processes, epiphany (MiB)=BM_Launch/other.web_pss_mib" \
  --row "  network processes, ours (MiB)=BM_Launch/ours.network_pss_mib" \
  --row "  network processes, epiphany (MiB)=BM_Launch/other.network_pss_mib" \
  --row "  other processes, ours (MiB)=BM_Launch/ours.other_pss_mib" \
  --row "  other processes, epiphany (MiB)=BM_Launch/other.other_pss_mib" \
  --row "  processes, ours=BM_Launch/ours.processes" \
  --row "  processes, epiphany=BM_Launch/other.processes" \
  --row "  network processes, ours=BM_Launch/ours.network_processes" \
  --row "  network processes, epiphany=BM_Launch/other.network_processes" \
  --row "launch to window mapped, before the change (ms)=BM_Launch/before" \
  --row "launch to page loaded, before the change (ms)=BM_Launch/before.loaded_ms" \
  --row "all processes, PSS, before the change (MiB)=BM_Launch/before.pss_mib" \
  --row "  UI process, before the change (MiB)=BM_Launch/before.ui_pss_mib" \
  --ratio "PSS ours / before the change=BM_Launch/ours.pss_mib / BM_Launch/before.pss_mib" \
  --row "forwarded query (ms; goal <= 150)=BM_ForwardedQuery"
