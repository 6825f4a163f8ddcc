#!/usr/bin/env bash
# Fuzzes the intents' parameter reader with libFuzzer (needs clang) over a{sv} maps as a bus
# caller could send them: scripts/fuzz-intents.sh [seconds]. Seeds come from
# tests/intents/fuzz/seeds.txt, one a line; findings land in build/fuzz/intents-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_parameterreader

work="build/fuzz/intents-corpus"
findings="build/fuzz/intents-findings"
mkdir -p "$work" "$findings"
n=0
grep -v '^#' tests/intents/fuzz/seeds.txt | while IFS= read -r line; do
  n=$((n + 1))
  printf '%s' "$line" > "$work/seed-$n"
done

exec build/fuzz/tests/intents/fuzz_parameterreader "$work" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=4096 -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1
