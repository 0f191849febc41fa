#!/usr/bin/env bash
# Runs the tab benchmarks inside a desktop session and prints the ratio of a new tab's first load to a
# bare engine view's. Usage: bench/browser/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cd "$build"
"$here/../../scripts/with-desktop" ./bench/browser/bench_browser --benchmark_repetitions=1 --benchmark_format=console
