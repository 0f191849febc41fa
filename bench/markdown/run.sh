#!/usr/bin/env bash
# run.sh BUILD_DIR: the Markdown figures. Run inside scripts/with-desktop for the widget cases.
# Parsing a 100 KB reply (goal under 10 ms) beside the cmark-gfm command on the same text with the same
# extensions (its time includes starting the process); building a 20 KB reply's widgets (goal within
# one 16 ms frame); a 20 KB reply streamed in 200 chunks (goal at most 8 ms per update).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/markdown/bench_markdown"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_markdown target" >&2; exit 1; }
sample="$(mktemp --suffix=.md)"
trap 'rm -f "$sample"' EXIT
KV_MARKDOWN_SAMPLE="$sample" "$bench"

"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark" |
  awk '/BM_Stream20KBIn200Chunks_median/ { print; printf "  per update: %.3f ms\n", $2 / 200; next } { print }' 

python3 - "$sample" <<'PY'
import statistics, subprocess, sys, time
sample = sys.argv[1]
cmd = ["cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist", sample]
times = []
for _ in range(20):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    times.append((time.perf_counter() - start) * 1000)
size = len(open(sample, "rb").read())
print(f"cmark-gfm command, {size} bytes to HTML: median {statistics.median(times):.2f} ms of 20 runs (process start included)")
PY
