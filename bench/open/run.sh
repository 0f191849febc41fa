#!/usr/bin/env bash
# run.sh [BUILD_DIR] [RUNS]: Open of the GTK 3 fixture, RUNS times (7 by default), inside a private
# desktop; prints each time and the median [min..max].
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-7}"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$runs"
fi
"$build/bench/open/bench_open" "$runs"
