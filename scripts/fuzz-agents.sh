#!/usr/bin/env bash
# Fuzzes the reader of unattended agents' replies with libFuzzer (needs clang):
# scripts/fuzz-agents.sh [seconds]. Checks that any reply reads as no request or as one for an
# offered tool with compact, sorted object arguments, the same on a second read.
# Seeds come from tests/agents/fuzz/seeds.txt; findings land in build/fuzz/agents-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_replyreader

work="build/fuzz/agents-corpus"
findings="build/fuzz/agents-findings"
mkdir -p "$work" "$findings"
n=0
grep -v '^#' tests/agents/fuzz/seeds.txt | while IFS= read -r line; do
  n=$((n + 1))
  printf '%s' "$line" > "$work/seed-$n"
done
# A request buried far deeper than the reader's limit.
{ printf '{"tool":"mcp_calculator","arguments":'; head -c 100000 /dev/zero | tr '\0' '['; } > "$work/seed-deep"

exec build/fuzz/tests/agents/fuzz_replyreader "$work" \
  -dict=tests/widgets/fuzz/json.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=300000 -artifact_prefix="$findings/" -print_final_stats=1
