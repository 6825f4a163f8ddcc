#!/usr/bin/env bash
# Fuzzes the app lock's shared-state reader with libFuzzer (needs clang): scripts/fuzz-applock.sh [seconds]
# The reader never crashes, and what it accepts writes back to bytes that read the same.
# Seeds come from tests/lock/fuzz/seeds.txt; findings land in build/fuzz/applockstate-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_applockstate

work="build/fuzz/applockstate-corpus"
findings="build/fuzz/applockstate-findings"
mkdir -p "$work" "$findings"
i=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  i=$((i + 1))
  printf '%s' "$line" > "$work/seed-$i"
done < tests/lock/fuzz/seeds.txt

exec "build/fuzz/tests/lock/fuzz_applockstate" "$work" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1
