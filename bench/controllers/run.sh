#!/usr/bin/env bash
# Runs the controller benchmarks inside a desktop session. Usage: bench/controllers/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cd "$build"
"$here/../../scripts/with-desktop" ./bench/controllers/bench_controllers --benchmark_format=console
