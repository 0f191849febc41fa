#!/usr/bin/env bash
# Runs the voice benchmark.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${KV_BUILD_DIR:-$here/../../build}"
exec "$build/bench/voice/bench_voice" "$@"
