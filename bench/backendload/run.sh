#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_backend_load (200 clients for 60 s against
# kv-backend unless KV_BENCH_CLIENTS / KV_BENCH_SECONDS say otherwise) and prints the share answered and
# the latencies against their goals (at least 99 % answered, p95 at most 200 ms), with the machine's load.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
bench="$build/bench/backendload/bench_backend_load"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_backend_load target" >&2; exit 1; }
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null

python3 - "$out" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["benchmarks"][0]
answered, p95 = run["answered_pct"], run["p95_ms"]
print(f"kv-backend, {int(run['clients'])} clients for {int(run['seconds'])} s, busy replies asked again "
      f"{int(run['retries'])} times "
      f"(load average {run['load_before']:.1f} at the start, {run['load_after']:.1f} at the end)")
print(f"  requests      {int(run['requests'])}")
print(f"  answered      {answered:.2f} %   {'ok' if answered >= 99 else 'BELOW 99 %'}")
print(f"  p50 / p95     {run['p50_ms']:.1f} / {p95:.1f} ms   {'ok' if p95 <= 200 else 'ABOVE 200 ms'}")
print(f"  p99 / max     {run['p99_ms']:.1f} / {run['max_ms']:.1f} ms")
PY
