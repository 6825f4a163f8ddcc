#!/usr/bin/env bash
# Fuzzes the LaTeX math parser with libFuzzer (needs clang): scripts/fuzz-mathparser.sh [seconds]
# Seeds come from the round-trip corpus; findings land in build/fuzz/mathparser-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_mathparser

work=build/fuzz/mathparser-corpus
findings=build/fuzz/mathparser-findings
mkdir -p "$work" "$findings"
i=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  i=$((i + 1))
  printf '\000%s' "$line" > "$work/seed-$i"
done < tests/mathengine/fixtures/roundtrip-corpus.txt

exec build/fuzz/tests/mathengine/fuzz_mathparser "$work" \
  -dict=tests/mathengine/fuzz/latex.dict -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1
