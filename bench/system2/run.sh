#!/usr/bin/env bash
# Runs the computer-use step benchmark inside a desktop session; ImageMagick's import and convert of
# the benchmark's own window run in the same session, from within the benchmark.
# Usage: bench/system2/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cd "$build"
command -v import >/dev/null && command -v convert >/dev/null || { echo "needs ImageMagick (import, convert)" >&2; exit 1; }
"$here/../../scripts/with-desktop" ./bench/system2/bench_system2_step --benchmark_format=console
