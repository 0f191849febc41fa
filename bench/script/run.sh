#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_script and prints convertJSValue of a
# 10,000-object array beside the engine's JSON text plus an nlohmann parse of the same array, measured
# in the same run (goal: at most 2x its time).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
bench="$build/bench/script/bench_script"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_script target" >&2; exit 1; }
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT

# Medians of interleaved repetitions, so that drift in machine load hits both sides alike.
"$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.3 \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null 2>"$err" || { cat "$err" >&2; exit 1; }

python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def cpu(name):
    return runs[name]["cpu_time"]
ref = cpu("BM_JsonTextAndParse")
for name in ("BM_ConvertJSValue", "BM_ScriptValueWalk", "BM_JsonTextAndParse"):
    print(f"{name:22} {cpu(name):8.2f} ms CPU  {cpu(name) / ref:5.2f}x the JSON text + parse")
PY
