#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_runners and node 20 on the same prelude and
# loop, and prints runner creation (goal: p50 <= 15 ms), a bridged no-op native (goal: <= 20 us;
# <= 1 ms with a main-loop hop) and the bridge against the engine's bare calls (goal: <= 2x).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
here="$(cd "$(dirname "$0")" && pwd)"
bench="$build/bench/runners/bench_runners"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_runners target" >&2; exit 1; }
out="$(mktemp)"
prelude="$(mktemp)"
trap 'rm -f "$out" "$prelude"' EXIT

"$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null

# The prelude as the benchmark holds it.
python3 - "$here/RunnerBench.cpp" "$prelude" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(re.search(r'prelude = R"\((.*?)\)";', text, re.S).group(1))
PY
node_json="$(command -v node >/dev/null && node "$here/noop.js" "$prelude" || echo '{}')"

python3 - "$out" "$node_json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
node = json.loads(sys.argv[2])
def real_ms(name):
    return runs[name]["real_time"]
create = real_ms("BM_RunnerCreate")
bridged = real_ms("BM_BridgedNoopNative") * 1000 / 1000  # ms per 1,000 calls -> us per call
hop = real_ms("BM_BridgedHopNative") * 1000 / 1000
raw = real_ms("BM_RawEngineNoop") * 1000 / 1000
print(f"runner creation + prelude   {create:8.2f} ms   (goal <= 15 ms)")
print(f"bridged no-op native        {bridged:8.2f} us   (goal <= 20 us)")
print(f"  with a main-loop hop      {hop:8.2f} us   (goal <= 1000 us)")
print(f"bare engine no-op           {raw:8.2f} us   bridge / bare = {bridged / raw:.1f}x")
if node:
    print(f"node {node.get('createMs', 0):.2f} ms context + prelude, {node.get('callUs', 0):.3f} us per call")
PY
