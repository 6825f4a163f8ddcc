#!/usr/bin/env bash
# Fuzzes the sync engine's record handler with libFuzzer (needs clang) over mutations of a real
# page: scripts/fuzz-syncengine.sh [seconds]. Seeds come from tests/syncengine/fuzz/seeds.txt, one
# a line; findings land in build/fuzz/syncengine-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_applyremote

work="build/fuzz/syncengine-corpus"
findings="build/fuzz/syncengine-findings"
mkdir -p "$work" "$findings"
n=0
grep -v '^#' tests/syncengine/fuzz/seeds.txt | while IFS= read -r line; do
  n=$((n + 1))
  printf '%b' "$line" > "$work/seed-$n"
done

exec build/fuzz/tests/syncengine/fuzz_applyremote "$work" -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=4096 -max_len=512 -len_control=0 -artifact_prefix="$findings/" -print_final_stats=1
