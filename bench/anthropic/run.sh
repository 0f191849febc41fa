#!/usr/bin/env bash
# run.sh BUILD_DIR: the computer-use benchmarks (medians of 5) and ImageMagick's convert of the same
# 1600 x 1000 picture to PNG, measured in the same run. Goals: PNG at 1024 x 768 <= 15 ms, at
# 512 x 384 <= 10 ms; thinning and writing 14 steps with 14 screenshots <= 5 ms.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/anthropic/bench_anthropic"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_anthropic target" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
KV_BENCH_IMAGE_OUT="$work/source.ppm" "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  | grep -E "median|Benchmark"
if command -v convert >/dev/null; then
  python3 - "$work" <<'PY'
import subprocess, sys, time, statistics
work = sys.argv[1]
def run(args):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run(args, check=True)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)
full = run(["convert", f"{work}/source.ppm", f"{work}/full.png"])
fit = run(["convert", f"{work}/source.ppm", "-resize", "1024x768", "-background", "black", "-gravity", "northwest",
           "-extent", "1024x768", f"{work}/fit.png"])
small = run(["convert", f"{work}/source.ppm", "-resize", "512x384", "-background", "black", "-gravity", "northwest",
             "-extent", "512x384", f"{work}/small.png"])
print(f"convert (process included): PNG of the source {full:.1f} ms, fitted 1024x768 {fit:.1f} ms, fitted 512x384 {small:.1f} ms")
PY
fi
