#!/usr/bin/env bash
# Fuzzes the script instrumenter against the engine's parser with libFuzzer (needs clang):
# scripts/fuzz-jsinstrumenter.sh [seconds]
# Every script the engine accepts must be refused or rewritten into one that parses and stops
# at its tick cap before the engine's watchdog fires. Seeds come from tests/jssandbox/fuzz/seeds.txt;
# findings land in build/fuzz/jsinstrumenter-findings/. Leak checks are off: the engine keeps a few
# allocations of its watchdog for the life of the process.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_jsinstrumenter

work="build/fuzz/jsinstrumenter-corpus"
findings="build/fuzz/jsinstrumenter-findings"
mkdir -p "$work" "$findings"
i=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  i=$((i + 1))
  printf '%s' "$line" > "$work/seed-$i"
done < tests/jssandbox/fuzz/seeds.txt

ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" exec build/fuzz/tests/jssandbox/fuzz_jsinstrumenter "$work" \
  -dict=tests/jssandbox/fuzz/js.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -max_len=2048 -detect_leaks=0 -artifact_prefix="$findings/" -print_final_stats=1
