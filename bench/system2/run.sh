#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROUNDS]: the computer-use step benchmark inside a private desktop, ours and
# ImageMagick's import and convert of the benchmark's own window in ROUNDS interleaved rounds (default
# 5), both run from within the benchmark; prints each figure as median [min..max] over the rounds, the
# ratio round by round, and the load average.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-5}"
command -v import >/dev/null && command -v convert >/dev/null || { echo "needs ImageMagick (import, convert)" >&2; exit 1; }
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$rounds"
fi
source "$root/bench/support/rounds.sh"
kv_bench_begin

KV_BENCH_ROUNDS="$rounds" "$build/bench/system2/bench_system2_step" --benchmark_out="$kv_work/step.json" \
  --benchmark_out_format=json
kv_gbench_records 0 "$kv_work/step.json"

echo
echo "== $rounds rounds interleaved: median [min..max] of each round's p50 =="
kv_show \
  --row "step without the model (ms)=BM_StepWithoutModel.p50_ms" \
  --row "step past the settle wait (ms; goal <= 150)=BM_StepWithoutModel.p50_past_settle_ms" \
  --row "  numbering the elements, inside the settle wait (ms)=BM_StepWithoutModel.mapping_ms" \
  --row "  snapshot, with what is left of the wait (ms)=BM_StepWithoutModel.snapshot_ms" \
  --row "  request body with its JPEG (ms)=BM_StepWithoutModel.body_ms" \
  --row "  click point to element (ms)=BM_StepWithoutModel.hit_ms" \
  --row "numbered elements=BM_StepWithoutModel.numbered_elements" \
  --row "ImageMagick import | convert (ms)=BM_ImportConvert.p50_ms" \
  --row "ours, capture past the wait and JPEG (ms)=BM_StepWithoutModel.capture_jpeg_ms" \
  --ratio "ratio ours capture and JPEG / ImageMagick=BM_StepWithoutModel.capture_jpeg_ms / BM_ImportConvert.p50_ms"
