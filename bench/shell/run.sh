#!/usr/bin/env bash
# run.sh [BUILD_DIR]: the launch benchmark inside a private desktop. Serves the fixture pages on a
# loopback port, then measures launch to the first window (ours and epiphany-browser, when
# installed, opening the same page) and a query handed over by a second launch; prints the ratio.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build"
fi
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/tests/fixtures" >/dev/null 2>&1 &
server_pid=$!
sleep 0.5

export KV_SHELL_BENCH_PROGRAM="$build/app/kevolta"
export KV_SHELL_BENCH_PAGE="http://127.0.0.1:$port/pages/index.html"
export KV_SHELL_BENCH_OTHER="$(command -v epiphany-browser || true)"
"$build/bench/shell/bench_shell_launch" --benchmark_out="$work/shell.json" --benchmark_out_format=json

python3 - "$work/shell.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if "error_occurred" not in b}
ours, other, forward = (runs.get(n) for n in ("BM_LaunchToWindow_Ours", "BM_LaunchToWindow_Other", "BM_ForwardedQuery"))
if ours and other:
    print(f"launch to window: ours {ours['real_time']:.0f} ms, epiphany {other['real_time']:.0f} ms, "
          f"ratio {ours['real_time'] / other['real_time']:.2f} (target <= 1.2)")
if forward:
    print(f"forwarded query: {forward['real_time']:.0f} ms (target <= 150 ms)")
PY
