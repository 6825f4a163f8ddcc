#!/usr/bin/env bash
# Fuzzes chat import with libFuzzer (needs clang): scripts/fuzz-chatimport.sh [seconds] [workers].
# Runs the two format parsers on one record (seeded with the fixtures' conversations) and the
# archive reader's inventory and path check on random bytes. Findings land in
# build/fuzz/chatimport-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-120}"
workers="${2:-1}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${workers}" --target fuzz_chatimport_formats fuzz_chatimport_inventory

findings="build/fuzz/chatimport-findings"
mkdir -p "$findings" build/fuzz/chatimport-formats-corpus build/fuzz/chatimport-inventory-corpus
# One record per seed; the first byte picks the parser (0: ChatGPT, 1: Claude).
python3 - <<'PY'
import json
for name, flag in (("chatgpt", b"\0"), ("claude", b"\1")):
    with open(f"tests/fixtures/chatimport/{name}.json", encoding="utf-8") as f:
        for i, record in enumerate(json.load(f)):
            with open(f"build/fuzz/chatimport-formats-corpus/{name}-{i}", "wb") as out:
                out.write(flag + json.dumps(record).encode())
PY
for target in formats inventory; do
  "build/fuzz/tests/chatimport/fuzz_chatimport_${target}" -max_total_time="${seconds}" -workers="${workers}" \
    -artifact_prefix="$findings/${target}-" "build/fuzz/chatimport-${target}-corpus"
done
