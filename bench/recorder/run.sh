#!/usr/bin/env bash
# Runs the recorder benchmark inside a private desktop session.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${KV_BUILD_DIR:-$here/../../build}"
exec "$here/../../scripts/with-desktop" "$build/bench/recorder/bench_recorder" "$@"
