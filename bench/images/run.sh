#!/usr/bin/env bash
# run.sh BUILD_DIR: runs bench_images, then times the public tools on the same pixels in the same
# session: ImageMagick convert (JPEG at a quality, -resize to the canvas, drawing the same boxes and
# labels into a PNG) and cjpeg from libjpeg-turbo-progs when it is installed. A tool's start-up (reading
# the input) is measured on its own and taken off, so the figures are per encode.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/images/bench_images"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-inputs "$work"

echo "== bench_images =="
"$bench" --benchmark_min_time=0.3 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true |
  grep -vE "_(mean|stddev|cv)\b" | tee "$work/ours.txt"

# median wall time in ms of a command run n times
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
echo "== ImageMagick $(convert -version | head -1 | cut -d' ' -f3) =="
for input in screen-1440x900 photo-1440x900 photo-2880x1800 screen-1920x1080; do
  base=$(median_ms 7 convert "$work/$input.ppm" null:)
  for q in 100 90 50; do
    t=$(median_ms 7 convert "$work/$input.ppm" -sampling-factor 4:2:0 -quality "$q" "$work/out.jpg")
    echo "convert -quality $q $input: $(minus "$t" "$base") ms per encode (whole call $t ms, reading alone $base ms)"
  done
done
base=$(median_ms 7 convert "$work/screen-1600x900.ppm" null:)
t=$(median_ms 7 convert "$work/screen-1600x900.ppm" -resize 512x384 -background black -gravity northwest \
  -extent 512x384 -quality 100 "$work/canvas.jpg")
echo "convert -resize 512x384 + JPEG, 1600x900: $(minus "$t" "$base") ms (whole call $t ms)"
base=$(median_ms 5 convert "$work/screen-1920x1080.ppm" null:)
for count in 50 300 1000; do
  # The drawing goes in as an argument: the installed policy refuses "@file" arguments.
  t=$(median_ms 3 convert "$work/screen-1920x1080.ppm" -draw "$(cat "$work/marks-$count.mvg")" "$work/marks.png")
  echo "convert -draw $count boxes + PNG, 1920x1080: $(minus "$t" "$base") ms (whole call $t ms)"
done

echo
if command -v cjpeg >/dev/null; then
  echo "== cjpeg =="
  for input in screen-1440x900 photo-1440x900 photo-2880x1800; do
    for q in 100 50; do
      t=$(median_ms 7 cjpeg -quality "$q" -dct fast -outfile "$work/out.jpg" "$work/$input.ppm")
      echo "cjpeg -quality $q $input: $t ms per encode (whole call)"
    done
  done
else
  echo "cjpeg is not installed (libjpeg-turbo-progs): no cjpeg figures"
fi
