#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_backend and prints the body-fitting time beside
# the search that serialises at every step (goals: under 100 ms, at least 20x faster), and the client's
# line splitting of a 50 MiB streamed reply beside `curl | wc -l` of the same reply (goal: 200 MB/s).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
bench="$build/bench/backend/bench_backend"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_backend target" >&2; exit 1; }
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
fast, plain = get("BM_FitBody_PrefixSums"), get("BM_FitBody_SerialiseEachStep")
if fast and plain:
    ratio = plain["real_time"] / fast["real_time"]
    ok = "ok" if fast["real_time"] < 100 and ratio >= 20 else "MISSED"
    print("Fitting a 20 MB tree into a 1 MiB body (medians of 3, same prefix checked first)")
    print(f"  prefix sums        {fast['real_time']:>9.1f} ms")
    print(f"  serialise per step {plain['real_time']:>9.1f} ms")
    print(f"  speed-up           {ratio:>9.1f}x   {ok}")
client, curl, memory = get("BM_StreamLines_Client"), get("BM_StreamLines_CurlWcL"), get("BM_SplitLines_InMemory")
if client and curl:
    mb = lambda b: b["bytes_per_second"] / 1e6
    ok = "ok" if mb(client) >= 200 else "BELOW 200 MB/s"
    print()
    print("Lines of a 50 MiB chunked reply from the loopback stub (medians of 3)")
    print(f"  client stream      {mb(client):>9.0f} MB/s  {int(client['lines'])} lines   {ok}")
    print(f"  curl | wc -l       {mb(curl):>9.0f} MB/s  {int(curl['lines'])} lines")
    if memory:
        print(f"  splitter alone     {mb(memory):>9.0f} MB/s")
PY
