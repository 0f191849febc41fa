# Sourced by the bench scripts: a work folder for the run, the processes it starts stopped at its end
# without changing its exit status, the machine's load sampled while it runs, and interleaved rounds
# (A B A B ...) so that a change in the machine's load reaches both sides alike. The records the
# rounds write ("ROUND<TAB>KEY<TAB>VALUE", one a line, into $kv_records) are printed as
# median [min..max] by bench/support/spread.py.

kv_support="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
kv_work=""
kv_records=""
kv_pids=()

# kv_bench_begin: makes the work folder and the records file, and starts sampling the load.
kv_bench_begin() {
  kv_work="$(mktemp -d)"
  kv_records="$kv_work/records.tsv"
  : >"$kv_records"
  trap kv_bench_end EXIT
  kv_sample_load &
  kv_stop_at_end $!
}

# kv_stop_at_end PID: the process is stopped (and waited for) when the script ends.
kv_stop_at_end() {
  kv_pids+=("$1")
}

# Runs at exit: stops the processes and removes the work folder. The status of the script stays that
# of its last command, whatever the stopped processes return.
kv_bench_end() {
  local status=$?
  local pid
  for pid in "${kv_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$kv_work"
  exit "$status"
}

kv_sample_load() {
  local sample=0
  while :; do
    printf '%s\tload\t%s\n' "$sample" "$(cut -d' ' -f1 /proc/loadavg)" >>"$kv_records"
    sample=$((sample + 1))
    sleep 2
  done
}

# kv_rounds N FUNCTION...: calls the functions in turn, N rounds, each with the round number.
kv_rounds() {
  local rounds="$1" round f
  shift
  for ((round = 1; round <= rounds; round++)); do
    for f in "$@"; do
      "$f" "$round"
    done
  done
}

# kv_record ROUND KEY VALUE: adds one record.
kv_record() {
  printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$kv_records"
}

# kv_gbench_records ROUND FILE: adds the records of a Google Benchmark JSON file.
kv_gbench_records() {
  python3 "$kv_support/spread.py" gbench "$1" "$2" >>"$kv_records"
}

# kv_show ARGUMENTS...: prints the spread of the records (see spread.py show).
kv_show() {
  python3 "$kv_support/spread.py" show "$kv_records" "$@"
}
