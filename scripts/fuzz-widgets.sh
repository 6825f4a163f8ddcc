#!/usr/bin/env bash
# Fuzzes the widget readers with libFuzzer (needs clang): scripts/fuzz-widgets.sh [seconds] [lenientjson|widgetnormaliser]
# lenientjson checks the reader's caps, repair names and purity; widgetnormaliser checks the
# normaliser's canonical keys, clean texts and phrases, and the block parser's fallback text.
# Seeds come from tests/widgets/fuzz/seeds; findings land in build/fuzz/<target>-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
target="${2:-lenientjson}"
case "$target" in lenientjson|widgetnormaliser) ;; *) echo "unknown target: $target" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_$target"

work="build/fuzz/$target-corpus"
findings="build/fuzz/$target-findings"
mkdir -p "$work" "$findings"
i=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  i=$((i + 1))
  # Both targets read a first byte (UTF-8 text or a type hint); 0 means UTF-8 and no hint.
  printf '\000%s' "$line" > "$work/seed-$i"
done < tests/widgets/fuzz/seeds.txt
# Large seeds at the caps: nesting past depth 20, 60,000 values, a bracket past 200,000 scalars.
{ printf '\000'; head -c 40 /dev/zero | tr '\0' '['; } > "$work/seed-deep"
{ printf '\000['; head -c 60000 /dev/zero | tr '\0' '0' | sed 's/0/0,/g'; printf ']'; } > "$work/seed-values"
{ printf '\000'; head -c 200001 /dev/zero | tr '\0' 'x'; printf '[1]'; } > "$work/seed-long"

exec "build/fuzz/tests/widgets/fuzz_$target" "$work" \
  -dict=tests/widgets/fuzz/json.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=262144 -artifact_prefix="$findings/" -print_final_stats=1
