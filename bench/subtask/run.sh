#!/usr/bin/env bash
# Runs the subtask iteration benchmark inside a desktop session. Usage: bench/subtask/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cd "$build"
"$here/../../scripts/with-desktop" ./bench/subtask/bench_subtask_iteration --benchmark_format=console
