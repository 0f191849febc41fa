#!/usr/bin/env python3
"""The spread of what the interleaved benchmark rounds measured, for the bench scripts.

A record is one line "ROUND<TAB>KEY<TAB>VALUE". Two commands:

  spread.py gbench ROUND FILE
      prints the records of a Google Benchmark JSON file: for each benchmark its real time in
      milliseconds (KEY "NAME") and each of its counters (KEY "NAME.COUNTER"). A name with a
      "/round:N" part takes N as its round instead of ROUND, and loses that part; the
      "/real_time", "/manual_time" and "/iterations:N" parts are dropped.

  spread.py show FILE... [--row LABEL=KEY]... [--ratio "LABEL=NUM / DEN"]...
      prints "LABEL  median [min..max]  (n)" for each --row (every KEY in the files when none is
      given), then for each --ratio the same of NUM / DEN taken round by round (the rounds in which
      both were measured), and the machine's load average during the run (the KEY "load" records
      that bench/support/rounds.sh samples).
"""
import json
import re
import statistics
import sys
from collections import defaultdict

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def gbench(round_number, path):
    for bench in json.load(open(path))["benchmarks"]:
        if bench.get("error_occurred") or bench.get("run_type") == "aggregate":
            continue
        name = bench["name"]
        found = re.search(r"/round:(\d+)", name)
        round_of = found.group(1) if found else round_number
        name = re.sub(r"/(round|iterations):\d+|/real_time|/manual_time", "", name)
        print(f"{round_of}\t{name}\t{bench['real_time'] * UNIT_MS[bench['time_unit']]}")
        for counter, value in bench.items():
            if counter not in KNOWN_FIELDS and isinstance(value, (int, float)):
                print(f"{round_of}\t{name}.{counter}\t{value}")


KNOWN_FIELDS = {"family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
                "iterations", "real_time", "cpu_time"}


def read(paths):
    values = defaultdict(dict)  # key -> round -> [values]
    for path in paths:
        for line in open(path):
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            try:
                values[parts[1]].setdefault(parts[0], []).append(float(parts[2]))
            except ValueError:
                pass
    return values


def spread(numbers):
    if not numbers:
        return "no value"
    return (f"{statistics.median(numbers):10.3f} [{min(numbers):.3f}..{max(numbers):.3f}]"
            f"  (n={len(numbers)})")


def flat(by_round):
    return [v for vs in by_round.values() for v in vs]


def show(arguments):
    files, lines = [], []  # lines: (kind, label, what) in the order given
    i = 0
    while i < len(arguments):
        if arguments[i] in ("--row", "--ratio") and i + 1 < len(arguments):
            label, _, what = arguments[i + 1].rpartition("=")
            lines.append((arguments[i], label, what))
            i += 2
        else:
            files.append(arguments[i])
            i += 1
    values = read(files)
    if not lines:
        lines = [("--row", key, key) for key in sorted(values) if key != "load"]
    width = max([len(label) for _, label, _ in lines] + [32])
    for kind, label, what in lines:
        if kind == "--row":
            print(f"{label:<{width}}  {spread(flat(values.get(what, {})))}")
            continue
        num, _, den = what.partition(" / ")
        a, b = values.get(num, {}), values.get(den, {})
        per_round = [statistics.median(a[r]) / statistics.median(b[r]) for r in a
                     if r in b and statistics.median(b[r]) != 0]
        print(f"{label:<{width}}  {spread(per_round)}")
    load = flat(values.get("load", {}))
    if load:
        print(f"{'load average (1 min) in the run':<{width}}  {spread(load)}")
    print(f"{'load average now (1, 5, 15 min)':<{width}}  {' '.join(open('/proc/loadavg').read().split()[:3])}")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "gbench":
        gbench(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "show":
        show(sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
