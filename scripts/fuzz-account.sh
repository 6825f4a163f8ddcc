#!/usr/bin/env bash
# Fuzzes the account server's reply readers with libFuzzer (needs clang): the error envelope
# (status, headers, body), parseDate and the flags and account decoders.
# scripts/fuzz-account.sh [seconds]. Seeds: tests/account/fuzz/seeds.txt, one a line (the first
# byte of an input picks the status). Findings land in build/fuzz/account-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_account

work="build/fuzz/account-corpus"
findings="build/fuzz/account-findings"
mkdir -p "$work" "$findings"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  { printf '\001'; printf '%s' "$line"; } > "$work/seed-$n"
  { printf '\221 12 \n'; printf '%s' "$line"; } > "$work/seed-$n-headers"
done < tests/account/fuzz/seeds.txt

exec build/fuzz/tests/account/fuzz_account "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1
