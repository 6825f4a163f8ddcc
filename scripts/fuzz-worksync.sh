#!/usr/bin/env bash
# Fuzzes the Work exchange codec with libFuzzer (needs clang): decodeRun, with and without a
# record id, and decodeDecision over bytes a server or another device could send.
# scripts/fuzz-worksync.sh [seconds]. Nothing crashes, every decoded text keeps its limit, and a
# decoded run or decision written again reads back equal. Seeds come from
# tests/worksync/fuzz/seeds.txt, one a line; findings land in build/fuzz/workcodec-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_workcodec

work="build/fuzz/workcodec-corpus"
findings="build/fuzz/workcodec-findings"
mkdir -p "$work" "$findings"
i=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  i=$((i + 1))
  printf '%s' "$line" > "$work/seed-$i"
done < tests/worksync/fuzz/seeds.txt

exec build/fuzz/tests/worksync/fuzz_workcodec "$work" -dict=tests/widgets/fuzz/json.dict \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
  -artifact_prefix="$findings/" -print_final_stats=1
