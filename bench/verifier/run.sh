#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: builds and dumps the verifier body (two captioned 5 MB
# screenshots, a 1,000-node tree) and prints its speed and peak memory beside python3's json.dumps of
# the same dictionary (goals: at least 150 MB/s, peak growth at most 3x the body).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
bench="$build/bench/verifier/bench_verifier"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_verifier target" >&2; exit 1; }
out="$(mktemp)"
body="$(mktemp)"
trap 'rm -f "$out" "$body"' EXIT
# One process per benchmark: the allocator's state after one would change the other's figures.
runs=()
for filter in BuildAndWrite BuildAndLibraryDump; do
  part="$(mktemp)"
  runs+=("$part")
  KV_BENCH_BODY_OUT="$body" "$bench" --benchmark_filter="$filter" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$part" --benchmark_out_format=json "$@" >/dev/null
done
python3 - "$out" "${runs[@]}" <<'PY'
import json, sys
merged = {"benchmarks": []}
for path in sys.argv[2:]:
    merged["benchmarks"] += json.load(open(path))["benchmarks"]
json.dump(merged, open(sys.argv[1], "w"))
PY
rm -f "${runs[@]}"

python3 - "$out" "$body" <<'PY'
import json, sys, time, resource
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
ours = next(b for k, b in runs.items() if k.startswith("BM_VerifierBody_BuildAndWrite"))
library = next(b for k, b in runs.items() if k.startswith("BM_VerifierBody_BuildAndLibraryDump"))
mbps = ours["bytes_per_second"] / 1e6
growth = ours["peak_growth_x_body"]
ok = "ok" if mbps >= 150 and growth <= 3 else "MISSED"
print("Verifier body: two captioned screenshots and a 1,000-node tree (medians of 5)")
print(f"  body               {ours['body_MB']:>9.2f} MB")
print(f"  build and write    {ours['real_time']:>9.2f} ms  {mbps:>7.0f} MB/s   peak growth {growth:.2f}x body   {ok}")
print(f"  with library dump  {library['real_time']:>9.2f} ms  {library['bytes_per_second'] / 1e6:>7.0f} MB/s"
      f"   peak growth {library['peak_growth_x_body']:.2f}x body")
data = json.load(open(sys.argv[2], encoding="utf-8"))
for ensure_ascii in (True, False):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        text = json.dumps(data, ensure_ascii=ensure_ascii)
        times.append(time.perf_counter() - start)
    times.sort()
    median = times[len(times) // 2]
    size = len(text.encode("utf-8"))
    label = f"python3 json.dumps (ensure_ascii={ensure_ascii})"
    print(f"  {label:<44} {median * 1000:>9.2f} ms  {size / median / 1e6:>7.0f} MB/s")
PY
