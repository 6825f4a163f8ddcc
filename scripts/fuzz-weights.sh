#!/usr/bin/env bash
# Fuzzes the safetensors reader and the GGUF header check with libFuzzer (needs clang):
# scripts/fuzz-weights.sh [seconds] [safetensors|ggufheader ...]. Every input must give the
# reader's error or a checked file within the per-input time and memory limits; the hostile
# seeds (a nested header, long lists, arrays of arrays) are written here, small.
# Findings land in build/fuzz/<target>-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(safetensors ggufheader)

cmake --preset fuzz >/dev/null
for t in "${targets[@]}"; do cmake --build --preset fuzz --target "fuzz_$t" -j3; done

# A safetensors file: the 8-byte little-endian header length, the header, the data.
safetensors() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
header, out = sys.argv[1].encode(), sys.argv[2]
open(out, "wb").write(struct.pack("<Q", len(header)) + header + bytes(64))
PY
}

for t in "${targets[@]}"; do
  work="build/fuzz/$t-corpus"
  findings="build/fuzz/$t-findings"
  mkdir -p "$work" "$findings"
  case "$t" in
  safetensors)
    safetensors '{"__metadata__":{"format":"pt"},"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]},"b":{"dtype":"BF16","shape":[2],"data_offsets":[16,20]}}' "$work/seed-valid"
    safetensors "{\"x\":$(printf '[%.0s' {1..500})$(printf ']%.0s' {1..500})}" "$work/seed-deep"
    safetensors "{\"w\":{\"dtype\":\"F32\",\"shape\":[$(seq -s, 1 200)],\"data_offsets\":[0,4]}}" "$work/seed-long-shape"
    safetensors '{"a":{"dtype":"F16","shape":[4],"data_offsets":[0,8]},"b":{"dtype":"F16","shape":[4],"data_offsets":[4,12]}}' "$work/seed-overlap"
    ;;
  ggufheader)
    python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def s(text): b = text.encode(); return struct.pack("<Q", len(b)) + b
kv = s("general.architecture") + struct.pack("<I", 8) + s("llama")
kv += s("llama.block_count") + struct.pack("<I", 4) + struct.pack("<I", 2)
kv += s("tokenizer.ggml.tokens") + struct.pack("<I", 9) + struct.pack("<IQ", 8, 2) + s("a") + s("b")
tensor = s("t") + struct.pack("<I", 1) + struct.pack("<Q", 4) + struct.pack("<I", 0) + struct.pack("<Q", 0)
head = b"GGUF" + struct.pack("<IQQ", 3, 1, 3) + kv + tensor
open(f"{work}/seed-valid", "wb").write(head + bytes(32 - len(head) % 32) + bytes(16))
nested = s("n") + struct.pack("<I", 9) + struct.pack("<IQ", 9, 1) + struct.pack("<IQ", 9, 1) + struct.pack("<IQ", 9, 1)
open(f"{work}/seed-nested-arrays", "wb").write(b"GGUF" + struct.pack("<IQQ", 3, 0, 1) + nested)
open(f"{work}/seed-huge-counts", "wb").write(b"GGUF" + struct.pack("<IQQ", 3, 2**62, 2**62))
PY
    ;;
  esac
  build/fuzz/tests/"$(case "$t" in safetensors) echo neural;; ggufheader) echo local;; esac)"/fuzz_"$t" "$work" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1
done
