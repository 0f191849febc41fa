#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROUNDS] [SECONDS]: the command channel of the real program under a flood, inside a
# private desktop. Each round starts the program afresh (private folders, the file secret store, the
# stub back end), then for SECONDS (default 20) one client posts "open_tab" 1,000 times a second and a
# 1 MiB dictionary 100 times a second without waiting, while a second client on its own connection
# posts a small dictionary every 50 ms and waits for each answer. Prints, over ROUNDS rounds (default
# 3), median [min..max] of the second client's round trip (median, p95 and max of the round), of the
# UI process's peak RSS and PSS, and of the flood's answers by kind; then the p95 of every round trip
# of all rounds together, and the load average.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-3}"
seconds="${3:-20}"
if [[ -z "${KV_DESKTOP_INNER:-}" || -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$0" "$build" "$rounds" "$seconds"
fi
source "$root/bench/support/rounds.sh"
kv_bench_begin

"$build/tests/stub_backend/kv-stub-backend" --port-file "$kv_work/stub.port" </dev/null >/dev/null 2>&1 &
kv_stop_at_end $!
for _ in $(seq 100); do [[ -s "$kv_work/stub.port" ]] && break; sleep 0.1; done
stub="http://127.0.0.1:$(cat "$kv_work/stub.port")"

# peak_memory PID FILE: the process's RSS and PSS in KiB, one "RSS PSS" line every 250 ms while it runs.
peak_memory() {
  while [[ -r "/proc/$1/smaps_rollup" ]]; do
    awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} END {if (r) print r, p}' "/proc/$1/smaps_rollup" >>"$2" 2>/dev/null || true
    sleep 0.25
  done
}

flood_round() {
  local round="$1" home="$kv_work/round$1"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/.local/state"
  local id="com.kevolta.KevoltaBrowser.flood$$_$round"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
    SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$home/secrets.keyring" SECRET_FILE_TEST_PASSWORD=bench-only \
    GDK_BACKEND=x11 KV_APP_SERVER_PRODUCTIONURL="$stub" KV_APP_SEARCH_HOST=127.0.0.1:9 \
    KV_APP_SEARCH_ALLOWLOOPBACKHTTP=true KV_APPLICATION_ID="$id" \
    "$build/app/kevolta" >"$home/program.log" 2>&1 &
  local program=$!
  if ! /usr/bin/python3 "$here/flood.py" wait "$id"; then
    echo "round $round: the channel did not answer" >&2
    kill "$program"; wait "$program" || true
    return 1
  fi
  peak_memory "$program" "$home/memory.txt" &
  local sampler=$!
  /usr/bin/python3 "$here/flood.py" probe "$id" "$seconds" 50 >"$home/probe.txt" &
  local prober=$!
  /usr/bin/python3 "$here/flood.py" flood "$id" "$seconds" 1000 100 1048576 >"$home/flood.txt"
  wait "$prober"
  kill "$program"; wait "$program" || true
  wait "$sampler" || true
  /usr/bin/python3 - "$round" "$home" >>"$kv_records" <<'PY'
import statistics, sys
round_, home = sys.argv[1], sys.argv[2]
times, timeouts = [], 0
for line in open(f"{home}/probe.txt"):
    if line.startswith("timeout"):
        timeouts += 1
    elif line.strip():
        times.append(float(line.split("\t")[0]))
    print(f"{round_}\tall_probe\t{line.split(chr(9))[0].strip()}")
times.sort()
p95 = times[min(len(times) - 1, int(round(0.95 * (len(times) - 1))))] if times else float("nan")
print(f"{round_}\tprobe_median\t{statistics.median(times) if times else float('nan')}")
print(f"{round_}\tprobe_p95\t{p95}")
print(f"{round_}\tprobe_max\t{times[-1] if times else float('nan')}")
print(f"{round_}\tprobe_count\t{len(times)}")
print(f"{round_}\tprobe_timeouts\t{timeouts}")
rss, pss = [0], [0]
for line in open(f"{home}/memory.txt"):
    r, p = line.split()
    rss.append(int(r)); pss.append(int(p))
print(f"{round_}\tui_rss_peak\t{max(rss) / 1024}")
print(f"{round_}\tui_pss_peak\t{max(pss) / 1024}")
for line in open(f"{home}/flood.txt"):
    kind, count = line.rstrip("\n").split("\t")
    print(f"{round_}\tflood {kind.rsplit('.', 1)[-1]}\t{count}")
PY
}

kv_rounds "$rounds" flood_round

echo
echo "== $rounds rounds of a ${seconds} s flood (open_tab 1,000/s, 1 MiB posts 100/s): median [min..max] =="
grep -v "all_probe" "$kv_records" >"$kv_work/shown.tsv"
python3 "$root/bench/support/spread.py" show "$kv_work/shown.tsv" \
  --row "second client round trip, median of round (ms)=probe_median" \
  --row "second client round trip, p95 of round (ms; goal <= 100)=probe_p95" \
  --row "second client round trip, max of round (ms)=probe_max" \
  --row "second client posts answered=probe_count" \
  --row "second client posts timed out=probe_timeouts" \
  --row "UI process peak RSS (MiB; goal < 500)=ui_rss_peak" \
  --row "UI process peak PSS (MiB; goal < 500)=ui_pss_peak" \
  --row "flood posts taken=flood ok" \
  --row "flood posts shed as busy=flood Busy" \
  --row "flood posts refused as too large=flood TooLarge"
python3 - "$kv_records" <<'PY'
import sys
times = sorted(float(v) for r, k, v in (l.rstrip("\n").split("\t") for l in open(sys.argv[1]))
               if k == "all_probe" and v not in ("timeout", ""))
if times:
    p95 = times[min(len(times) - 1, int(round(0.95 * (len(times) - 1))))]
    print(f"second client round trip over all rounds: p95 {p95:.2f} ms, n {len(times)}")
PY
