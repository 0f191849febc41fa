#!/bin/bash
# Runs the chat benchmarks and pygmentize -l swift on the same 10,000-line file, inside
# scripts/with-desktop from the build folder:  ../scripts/with-desktop ../bench/chat/run.sh
set -eu
bench=./bench/chat/bench_chat
swift=$(mktemp --suffix=.swift)
trap 'rm -f "$swift"' EXIT
"$bench" --write-swift "$swift"
"$bench"
bytes=$(stat -c %s "$swift")
start=$(date +%s.%N)
pygmentize -l swift -f terminal256 "$swift" > /dev/null
end=$(date +%s.%N)
echo "pygmentize -l swift: $(echo "$bytes / ($end - $start) / 1000000" | bc -l | cut -c1-6) MB/s on $bytes bytes"
