#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_local_backend five times (300 interleaved pairs
# each) with libsecret's file backend in a private folder, and prints the median [min..max] over the
# runs of each run's p50: the planner request through the local back end, the same model request sent
# straight to the stub, and the time the back end adds (goal: at most 5 ms).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
bench="$build/bench/localbackend/bench_local_backend"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_local_backend target" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$work/keyring" SECRET_FILE_TEST_PASSWORD=bench \
XDG_DATA_HOME="$work/data" \
  "$bench" --benchmark_repetitions=5 --benchmark_out="$work/out.json" --benchmark_out_format=json "$@" >/dev/null

python3 - "$work/out.json" <<'PY'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print(f"Planner request, {len(runs)} runs of {runs[0]['iterations']} interleaved pairs: "
      "median [min..max] of each run's p50")
for key, label in (("backend_p50_ms", "through the local back end"),
                   ("model_p50_ms", "straight to the model"),
                   ("added_p50_ms", "added by the back end")):
    values = [r[key] for r in runs]
    print(f"  {label:<28} {statistics.median(values):7.2f} ms [{min(values):.2f}..{max(values):.2f}]")
added = statistics.median(r["added_p50_ms"] for r in runs)
print("  goal: at most 5 ms added   " + ("ok" if added <= 5 else "MISSED"))
PY
