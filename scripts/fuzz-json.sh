#!/usr/bin/env bash
# Fuzzes the bounded JSON reader and the compact writer with libFuzzer (needs clang):
# scripts/fuzz-json.sh [seconds]. Checks that text is read within the depth and size limits or
# refused with a reason, and that what is read writes back to the same value.
# Findings land in build/fuzz/json-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_json

work="build/fuzz/json-corpus"
findings="build/fuzz/json-findings"
mkdir -p "$work" "$findings"
# The first byte picks the depth limit (1 + byte % 64); 63 gives 64.
printf '\077{"a":[1,-0,2.5e300,"\\u00e9\\/",true,null],"b":{}}' > "$work/seed-object"
{ printf '\077'; head -c 64 /dev/zero | tr '\0' '['; head -c 64 /dev/zero | tr '\0' ']'; } > "$work/seed-at-limit"
{ printf '\077'; head -c 65 /dev/zero | tr '\0' '['; head -c 65 /dev/zero | tr '\0' ']'; } > "$work/seed-beyond"
{ printf '\077'; head -c 100000 /dev/zero | tr '\0' '['; } > "$work/seed-unclosed"

exec build/fuzz/tests/text/fuzz_json "$work" \
  -dict=tests/widgets/fuzz/json.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=262144 -artifact_prefix="$findings/" -print_final_stats=1
