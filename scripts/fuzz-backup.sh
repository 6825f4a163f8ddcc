#!/usr/bin/env bash
# Fuzzes the backup format with libFuzzer (needs clang): scripts/fuzz-backup.sh [seconds] [workers].
# Runs the scanner (seeded with the scanner tests' documents), opening a file on random bytes
# (the sniff, the envelope reader and a version 3 header's first frame, Argon2 at a clamped
# cost) and the chunked stream, each for the given seconds. Findings land in
# build/fuzz/backup-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-120}"
workers="${2:-1}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${workers}" --target fuzz_backup_scanner fuzz_backup_envelope fuzz_backup_chunked

findings="build/fuzz/backup-findings"
mkdir -p "$findings"
for target in scanner envelope chunked; do
  mkdir -p "build/fuzz/backup-$target-corpus"
done
seeds="build/fuzz/backup-scanner-corpus"
printf '\000{}' > "$seeds/empty"
printf '\000{"a":1,"t":[{"x":1},{"y":2}],"b":"s"}' > "$seeds/document"
printf '\040{"t":[{"x":1},{"xy":1}]}' > "$seeds/element-limit"
printf '\000\357\273\277{"a":"a\\"}b","c":["]",{"d":"}\\\\"}]}' > "$seeds/escapes"
printf '\020[1,2]' > "$seeds/root-array"
printf '\000{"a":12' > "$seeds/truncated"
env_seeds="build/fuzz/backup-envelope-corpus"
printf '{"encrypted":true,"version":2,"kdf":"argon2id","m":64,"t":1,"p":1,"salt":"AAECAwQFBgcICQoLDA0ODw==","cipher":"aes-256-gcm","nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAAAAAAAAAAAAAAAAAAAA=="}' > "$env_seeds/v2"
printf '{"encrypted":true,"version":3,"kdf":"argon2id","m":64,"t":1,"p":1,"salt":"AAECAwQFBgcICQoLDA0ODw==","cipher":"aes-256-gcm","chunk":64,"framing":"u32be-length-then-ciphertext-and-tag"}\n\000\000\000\020AAAAAAAAAAAAAAAA' > "$env_seeds/v3"
printf '{"encrypted":true,"version":1,"salt":"","nonce":"AAAAAAAAAAAAAAAA","ciphertext":"","tag":"AAAAAAAAAAAAAAAAAAAAAA=="}' > "$env_seeds/v1"

parallel=()
if [ "$workers" -gt 1 ]; then parallel=(-workers="$workers" -jobs="$workers"); fi
for target in scanner envelope chunked; do
  build/fuzz/tests/backup/fuzz_backup_$target "build/fuzz/backup-$target-corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${parallel[@]}" \
    -artifact_prefix="$findings/$target-" -print_final_stats=1
done
