#!/usr/bin/env bash
# Fuzzes the strict canonical-JSON reader with libFuzzer (needs clang): scripts/fuzz-syncjson.sh
# [seconds]. Checks that what is read writes back to bytes that read to an equal value, and that
# a refusal's offset lies inside the input. Findings land in build/fuzz/syncjson-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_syncjson

work="build/fuzz/syncjson-corpus"
findings="build/fuzz/syncjson-findings"
mkdir -p "$work" "$findings"
# Seeds: the reader's edge table (offsets, depth 64/65, BOM, surrogates, -0, 1e400, integers
# past 64 bits, escapes).
i=0
while IFS= read -r seed; do
  printf '%b' "$seed" > "$work/seed-$i"
  i=$((i + 1))
done <<'SEEDS'
{ "b" : 1, "a" : [true, null], "A": "x" }
[1,]
{"a":1,}
[1 2]
01
1.
1e
-0
1e400
-1e-400
9223372036854775808
-9223372036854775809
[1e-5, 1.5e20, 5e-324, 100.0]
"\\ud83d\\ude00"
"\\ud83d"
"\\ude00"
"\\u0000\\b\\f\\n\\r\\t\\/\\\\\\""
"\\x"
"\xc3"
"\xed\xa0\x80"
\xef\xbb\xbf 1
{"a":1,"a":2}
SEEDS
{ head -c 64 /dev/zero | tr '\0' '['; printf 1; head -c 64 /dev/zero | tr '\0' ']'; } > "$work/seed-depth64"
{ head -c 65 /dev/zero | tr '\0' '['; printf 1; head -c 65 /dev/zero | tr '\0' ']'; } > "$work/seed-depth65"
{ head -c 65 /dev/zero | tr '\0' '['; head -c 65 /dev/zero | tr '\0' ']'; } > "$work/seed-empty65"

exec build/fuzz/tests/text/fuzz_syncjson "$work" \
  -dict=tests/widgets/fuzz/json.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=262144 -artifact_prefix="$findings/" -print_final_stats=1
