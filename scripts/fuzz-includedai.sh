#!/usr/bin/env bash
# Fuzzes the included provider's readers with libFuzzer (needs clang): the line framer and the
# reply's event reader with the hand reader of the common event shape checked against the
# general JSON reader (fuzz_includedai_reply), and the usage document with the error answers
# (fuzz_includedai_usage). scripts/fuzz-includedai.sh [reply|usage] [seconds].
# Seeds: tests/includedai/fuzz/seeds.txt, one a line, \n \r \xNN escaped. Findings land in
# build/fuzz/includedai-<target>-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-reply}"
seconds="${2:-300}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_includedai_$target"

work="build/fuzz/includedai-$target-corpus"
findings="build/fuzz/includedai-$target-findings"
mkdir -p "$work" "$findings"
# The seeds' escapes read as the seed test reads them: \n, \r, \xNN, and \c for c.
python3 - "$work" <<'PY'
import pathlib, re, sys
work = pathlib.Path(sys.argv[1])
def unescape(line):
    out, i = bytearray(), 0
    while i < len(line):
        c = line[i]
        if c != 0x5C or i + 1 >= len(line):
            out.append(c); i += 1; continue
        e = line[i + 1]
        if e == ord('n'): out.append(10); i += 2
        elif e == ord('r'): out.append(13); i += 2
        elif e == ord('x') and i + 3 < len(line): out.append(int(line[i + 2:i + 4], 16)); i += 4
        else: out.append(e); i += 2
    return bytes(out)
for n, line in enumerate(pathlib.Path("tests/includedai/fuzz/seeds.txt").read_bytes().split(b"\n"), 1):
    if line: (work / f"seed-{n}").write_bytes(unescape(line))
PY

exec "build/fuzz/tests/includedai/fuzz_includedai_$target" "$work" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1
