#!/usr/bin/env bash
# Fuzzes what the server sends the cloud agents with libFuzzer (needs clang): envelopes opened with
# a fixed key and read as result and proposal payloads, the run and inbox pages, and one changed
# byte of a golden envelope, which must never open to other bytes.
# scripts/fuzz-cloudagents.sh [seconds]. Findings land in build/fuzz/cloudagents-findings/.
# scripts/fuzz-cloudagents.sh [seconds] markdown fuzzes the agents' safe Markdown instead: no
# crash, no stall past 10 s, and every tappable link one the link policy accepts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

cmake --preset fuzz >/dev/null
if [ "${2:-}" = markdown ]; then
  cmake --build --preset fuzz --target fuzz_agentsafemarkdown
  work="build/fuzz/agentsafemarkdown-corpus"
  findings="build/fuzz/agentsafemarkdown-findings"
  mkdir -p "$work" "$findings"
  i=0
  while IFS= read -r line; do
    printf '%b' "$line" > "$work/seed-$i"; i=$((i + 1))
  done <<'SEEDS'
# Heading\n\n- **bold** and *it* `code`\n1. [link](https://Example.com/a) https://b.example/x.
> quote ![alt](https://c.example/i.png)\n```py\nprint(1)\n```\n[a](javascript:alert(1)) snake_case 2*3
[[[[[[[[[[[[[[[[![![![![![`](((((]]]]]))))https://u@d.example/(x)
SEEDS
  exec build/fuzz/tests/cloudagents/fuzz_agentsafemarkdown "$work" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=262144 -artifact_prefix="$findings/" -print_final_stats=1
fi
cmake --build --preset fuzz --target fuzz_cloudagents

work="build/fuzz/cloudagents-corpus"
findings="build/fuzz/cloudagents-findings"
mkdir -p "$work" "$findings"
# Seeds: the golden envelopes (mode 0, and mode 3 at a few offsets), then page and payload rows.
i=0
seed() { printf "$1" > "$work/seed-$i"; printf '%s' "$2" >> "$work/seed-$i"; i=$((i + 1)); }
for envelope in $(/usr/bin/python3 -c 'import json; [print(c["envelope"]) for c in json.load(open("tests/fixtures/cloudagents/golden.json"))["cases"]]'); do
  seed '\000' "$envelope"
done
seed '\003\000\020\001' ''
seed '\003\001\000\200' ''
seed '\003\000\001\040' ''
while IFS= read -r row; do
  seed "${row:0:4}" "${row:4}"
done <<'ROWS'
\001{"items":[{"id":"R","jobId":"J","startedAt":"2025-03-01T07:30:00Z","inputTokens":1200.0}],"nextCursor":""}
\001{"items":[{"id":"r","jobId":"j"}]}
\001{"items":[{"id":"r","jobId":"j","startedAt":"2025-03-01T07:30:00.250+01:00","status":"OK"}],"nextCursor":null}
\002{"items":[{"id":"i","jobId":"j","runId":"r","sealed":"s","status":"maybe"}]}
\002{"items":[{"id":"i","jobId":"j","runId":"r"}]}
\000{"v":1,"runId":"7d444840-9dc0-11d1-b245-5ffdce74fad2","text":"","sources":[7,{"url":"u"}]}
\000{"v":2}
\000{"v":1,"runId":"7d444840-9dc0-11d1-b245-5ffdce74fad2","title":" t ","detail":null}
ROWS

exec build/fuzz/tests/cloudagents/fuzz_cloudagents "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1
