#!/usr/bin/env bash
# Runs the message-to-planner-request benchmark inside a desktop session.
# Usage: bench/session/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cd "$build"
"$here/../../scripts/with-desktop" ./bench/session/bench_session_planner --benchmark_format=console
