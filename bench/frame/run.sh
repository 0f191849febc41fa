#!/bin/sh
# Runs the window frame's benchmarks once on the desktop session.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../../build"}
exec "$here/../../scripts/with-desktop" "$build/bench/frame/bench_frame" --benchmark_min_time=1
