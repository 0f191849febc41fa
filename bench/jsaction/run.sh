#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_jsaction inside a 1920x1080 private desktop and
# node 20 on the same loop, and prints the context figure (goal: p50 <= 2 ms), the native round trip
# (goal: p50 <= 50 us) beside node's vm.runInContext, and one fixture observation (goal: p50 <= 150 ms).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
here="$(cd "$(dirname "$0")" && pwd)"
bench="$build/bench/jsaction/bench_jsaction"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_jsaction target" >&2; exit 1; }
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

KV_DESKTOP_SCREEN=1920x1080x24 "$here/../../scripts/with-desktop" "$bench" --benchmark_repetitions=9 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
node_json="$(command -v node >/dev/null && node "$here/noop.js" || echo '{}')"

python3 - "$out" "$node_json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["benchmarks"]
runs = {b["run_name"]: b for b in data if b.get("aggregate_name") == "median"}
node = json.loads(sys.argv[2])
context = runs["BM_ContextWithForegroundNatives"]
trip = runs["BM_NativeRoundTrip"]["real_time"]  # ms per 1,000 calls = us per call
print(f"context with {context.get('natives', 0):.0f} natives + one evaluation  {context['real_time']:8.3f} ms  (goal <= 2 ms)")
print(f"native round trip through the worker      {trip:8.2f} us  (goal <= 50 us)")
if node:
    print(f"node vm: context with 54 functions + one evaluation {node['createMs']:.3f} ms, "
          f"host call {node['callUs']:.3f} us ({trip / node['callUs']:.0f}x)")
obs = runs.get("BM_FixtureObservation/real_time")
if obs:
    print(f"fixture observation {obs.get('width', 0):.0f}x{obs.get('height', 0):.0f}, "
          f"{obs.get('boxes', 0):.0f} boxes      {obs['real_time']:8.1f} ms  (goal <= 150 ms)")
for name, label in (("BM_FixtureTextObservation/real_time", "  of which the tree text"),
                    ("BM_FixtureImageObservation/real_time", "  of which the images")):
    if name in runs:
        print(f"{label:42s}{runs[name]['real_time']:8.1f} ms")
PY
