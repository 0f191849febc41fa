#!/usr/bin/env bash
# run.sh BUILD_DIR: runs bench_perception, then in the same session ImageMagick drawing the same 300
# rectangles and number tags onto the same 1280x800 screenshot and writing a JPEG, and the tesseract
# command on the same text picture. A tool's start-up (reading the input) is measured on its own and
# taken off, so the figures are per operation.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/perception/bench_perception"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-inputs "$work"

echo "== bench_perception =="
"$bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true |
  grep -vE "_(mean|stddev|cv)\b|^Execution time"

median_ms() {
  local n=$1
  shift
  python3 - "$n" "$@" <<'PY'
import subprocess, sys, time
n, cmd = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(n):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print(f"{times[len(times) // 2]:.1f}")
PY
}
minus() { python3 -c "import sys; print(f'{float(sys.argv[1]) - float(sys.argv[2]):.1f}')" "$1" "$2"; }

echo
magick=/usr/bin/convert
echo "== ImageMagick $($magick -version | head -1 | cut -d' ' -f3) =="
base=$(median_ms 7 "$magick" "$work/screenshot.ppm" null:)
grep -v " text " "$work/marks.mvg" >"$work/rings.mvg"
t=$(median_ms 5 "$magick" "$work/screenshot.ppm" -draw "$(cat "$work/rings.mvg")" -quality 90 "$work/rings.jpg")
echo "convert -draw 300 rings and tags + JPEG, 1280x800: $(minus "$t" "$base") ms (whole call $t ms, reading alone $base ms)"
t=$(median_ms 3 "$magick" "$work/screenshot.ppm" -draw "$(cat "$work/marks.mvg")" -quality 90 "$work/marks.jpg")
echo "convert -draw 300 rings, tags and numbers + JPEG, 1280x800: $(minus "$t" "$base") ms (whole call $t ms)"

echo
echo "== tesseract $(tesseract --version 2>&1 | head -1 | cut -d' ' -f2) =="
# One thread, as the recogniser's engines run: OpenMP's spinning threads slow a loaded machine down.
t=$(OMP_THREAD_LIMIT=1 median_ms 5 tesseract "$work/text.png" - --psm 3)
echo "tesseract text.png 1280x800 (whole call, start-up included): $t ms"
