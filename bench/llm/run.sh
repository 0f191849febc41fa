#!/usr/bin/env bash
# run.sh BUILD_DIR [extra benchmark flags]: runs bench_llm and prints our figures beside the reference
# loops measured in the same run: LlamaContext against the raw llama.cpp C API (goal: at least 95 % of
# its tokens per second), SseParser against a plain copy-and-scan of the same bytes, and the typed
# decoding layer against plain nlohmann parsing of the same replies (goal: at most 1.3x its time).
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [benchmark flags...]}"
shift
bench="$build/bench/llm/bench_llm"
[[ -x "$bench" ]] || { echo "missing $bench: build the bench_llm target" >&2; exit 1; }
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT

# Medians of interleaved repetitions, so that drift in machine load hits both sides alike.
"$bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.5 \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null 2>"$err" || { cat "$err" >&2; exit 1; }

python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}

def get(name):
    for key, b in runs.items():
        if key == name or key.startswith(name + "/"):
            return b
    return None

print("Local generation, tiny model, ~1,020 tokens per completion (medians of 5)")
print(f"{'threads':>7} {'LlamaContext tok/s':>19} {'raw C API tok/s':>16} {'ratio':>7} {'overhead/token':>15}")
for threads in (1, 2):
    ours = get(f"BM_Generate_LlamaContext/{threads}/real_time")
    raw = get(f"BM_Generate_RawLlama/{threads}/real_time")
    if not ours or not raw:
        continue
    ratio = ours["tok/s"] / raw["tok/s"]
    overhead_us = (ours["ns/tok"] - raw["ns/tok"]) / 1000.0
    verdict = "ok" if ratio >= 0.95 else "BELOW 95%"
    print(f"{threads:>7} {ours['tok/s']:>19.0f} {raw['tok/s']:>16.0f} {ratio:>6.1%} {overhead_us:>12.2f} us  {verdict}")

parser, scan = get("BM_Sse_Parser"), get("BM_Sse_PlainScan")
if parser and scan:
    mb = lambda b: b["bytes_per_second"] / 1e6
    print()
    print("Server-sent events, 4 MiB of chat chunks in 1,400-byte pieces (medians of 5)")
    print(f"  SseParser         {mb(parser):>9.0f} MB/s")
    print(f"  memcpy + memchr   {mb(scan):>9.0f} MB/s")
    print(f"  ratio             {mb(parser) / mb(scan):>9.1%}")

rows = [("10 MiB chat reply", "BM_Decode_ChatReply"), ("50 MiB event stream", "BM_Decode_Stream")]
if all(get(f"{name}_Typed") and get(f"{name}_Plain") for _, name in rows):
    print()
    print("Typed decoding layer beside plain nlohmann parsing of the same bytes (medians of 5)")
    print(f"  {'input':<20} {'typed ms':>9} {'plain ms':>9} {'ratio':>6}")
    for label, name in rows:
        typed, plain = get(f"{name}_Typed"), get(f"{name}_Plain")
        ratio = typed["real_time"] / plain["real_time"]
        verdict = "ok" if ratio <= 1.3 else "ABOVE 1.3x"
        print(f"  {label:<20} {typed['real_time']:>9.1f} {plain['real_time']:>9.1f} {ratio:>5.2f}x  {verdict}")
PY
