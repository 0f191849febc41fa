#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_language and prints the streamed chat's throughput
# beside `curl -N` of the same 1 MiB stub reply (goal: at least 0.8x; curl's rate is also shown with its
# own start-up, measured on a one-byte reply, taken off), its chat updates (goal: at most one per 60
# bytes) and the lag from a chunk's 60th byte to the chat update (goal: p50 at most 2 ms).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
bench="$build/bench/language/bench_language"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_language target" >&2; exit 1; }
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null

python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
def get(name):
    for key, b in runs.items():
        if key.startswith(name):
            return b
client, curl, lag = get("BM_ChatStream_Client"), get("BM_ChatStream_CurlN"), get("BM_ChatStream_UpdateLag")
hidden = get("BM_ChatStream_NotShown")
mb = lambda b: b["bytes_per_second"] / 1e6
if client and curl:
    ratio = mb(client) / mb(curl)
    print("A 1 MiB multi-byte reply from the loopback stub (medians of 3)")
    print(f"  chatStreamViaCF    {mb(client):>9.0f} MB/s")
    if hidden:
        print(f"  the same, not shown{mb(hidden):>9.0f} MB/s")
    print(f"  curl -N            {mb(curl):>9.0f} MB/s")
    startup = get("BM_ChatStream_CurlStartup")
    if startup and curl["real_time"] > startup["real_time"]:
        net = mb(curl) * curl["real_time"] / (curl["real_time"] - startup["real_time"])
        print(f"  curl -N, start-up  {net:>9.0f} MB/s   (its {startup['real_time']:.1f} ms start-up taken off; ratio {mb(client) / net:.2f}x)")
    print(f"  ratio              {ratio:>9.2f}x   {'ok' if ratio >= 0.8 else 'BELOW 0.8x'}")
    print(f"  chat updates       {int(client['updates']):>9d}      {client['bytes_per_update']:.1f} bytes each "
          f"{'ok' if client['bytes_per_update'] >= 60 else 'MORE than one per 60 bytes'}")
if lag:
    print()
    print("From a chunk's 60th byte leaving a loopback server to the chat update (200 chunks, 1 ms apart)")
    print(f"  p50                {lag['lag_p50_ms']:>9.3f} ms   {'ok' if lag['lag_p50_ms'] <= 2 else 'ABOVE 2 ms'}")
    print(f"  p90                {lag['lag_p90_ms']:>9.3f} ms")
PY
