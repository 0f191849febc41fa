#!/usr/bin/env bash
# run.sh BUILD_DIR: checks that BoWPairedJaccard cuts the 10,000 generated descriptions exactly as the
# unicodedata reference does, then prints the time to tokenize and rank them (goal: at most 10 ms)
# beside the reference's time for the same work, measured in the same run.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
bench="$build/bench/similarity/bench_similarity"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_similarity target" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bench" --dump "$work/input.json"
"$bench" --tokens "$work/input.json" | python3 -c '
import json, sys
for line in sys.stdin: print(json.dumps(json.loads(line), ensure_ascii=False))' >"$work/ours.txt"
python3 "$here/reference.py" --tokens "$work/input.json" >"$work/reference.txt"
if cmp -s "$work/ours.txt" "$work/reference.txt"; then
  echo "tokens: identical to the unicodedata reference for all $(wc -l <"$work/ours.txt") descriptions"
else
  echo "tokens: DIFFER from the reference:"; diff "$work/ours.txt" "$work/reference.txt" | head -20; exit 1
fi

"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
reference_ms="$(python3 "$here/reference.py" --time "$work/input.json")"
python3 - "$work/out.json" "$reference_ms" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
reference = float(sys.argv[2])
print("10,000 descriptions, query 'Save the document', top 10 (medians of 5)")
for name, label in [("BM_TokenizeAndRank_BoWPairedJaccard", "BoWPairedJaccard tokenize+rank"),
                    ("BM_Tokenize_BoWPairedJaccard", "BoWPairedJaccard tokenize only"),
                    ("BM_TokenizeAndRank_BoTPairedJaccard", "BoTPairedJaccard tokenize+rank"),
                    ("BM_TokenizeAndRank_BoWJaccard", "BoWJaccard tokenize+rank")]:
    b = runs.get(name)
    if b:
        ms = b["real_time"]
        print(f"  {label:<32} {ms:8.2f} ms")
ours = runs["BM_TokenizeAndRank_BoWPairedJaccard"]["real_time"]
print(f"  {'Python unicodedata reference':<32} {reference:8.2f} ms")
print(f"  ratio {ours / reference:.3f}x of the reference; goal <= 10 ms: {'ok' if ours <= 10 else 'ABOVE'}")
PY
