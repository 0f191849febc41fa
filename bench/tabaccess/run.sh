#!/usr/bin/env bash
# Runs the tab-access benchmarks inside a desktop session. Usage: bench/tabaccess/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cd "$build"
"$here/../../scripts/with-desktop" ./bench/tabaccess/bench_tabaccess --benchmark_repetitions=1 --benchmark_format=console
