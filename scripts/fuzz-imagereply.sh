#!/usr/bin/env bash
# Fuzzes the image endpoints' reply reader with libFuzzer (needs clang):
# scripts/fuzz-imagereply.sh [seconds] [workers]. Checks that any reply reads as a bounded tree
# of it would, for the first "data" item's picture and link. Seeds are the hostile replies
# (deep nesting, long runs of numbers, repeated keys, a large picture); findings land in
# build/fuzz/imagereply-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
workers="${2:-1}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_imagereply

work="build/fuzz/imagereply-corpus"
findings="build/fuzz/imagereply-findings"
mkdir -p "$work" "$findings"
printf '%s' '{"created":1,"data":[{"b64_json":"iVBORw0KGgo=","url":"https://x.example/a.png"}]}' > "$work/seed-both"
printf '%s' '{"data":[{"url":"https://127.0.0.1:8443/cat.png"}]}' > "$work/seed-link"
printf '%s' '{"data":[{"b64_json":"a","b64_json":7,"url":"u","url":"v"}],"data":[{"url":"w"}]}' > "$work/seed-repeated"
printf '%s' '{"data":"x","data":[[{"url":"u"}],{"url":"v"}]}' > "$work/seed-shapes"
# Nesting past the reader's bound, inside the item and at the top.
{ printf '{"data":[{"url":"u","x":'; head -c 2000 /dev/zero | tr '\0' '['; } > "$work/seed-deep-item"
{ head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'; } > "$work/seed-deep"
# A long run of numbers, and a large picture's text.
{ printf '{"data":[{"n":['; for i in $(seq 1 20000); do printf '%d,' "$i"; done; printf '0],"b64_json":"QUJD"}]}'; } > "$work/seed-numbers"
{ printf '{"data":[{"b64_json":"'; head -c 150000 /dev/zero | tr '\0' 'A'; printf '"}]}'; } > "$work/seed-large"

jobs=()
# Parallel jobs write their logs (fuzz-N.log) into the folder they start in.
if [ "$workers" -gt 1 ]; then jobs=(-workers="$workers" -jobs="$workers"); fi
root="$PWD"
cd "$findings"
exec "$root/build/fuzz/tests/imagegen/fuzz_imagereply" "$root/$work" "${jobs[@]}" \
  -dict="$root/tests/widgets/fuzz/json.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=300000 -artifact_prefix="$root/$findings/" -print_final_stats=1
