#!/usr/bin/env bash
# Fuzzes the math engine with libFuzzer (needs clang): scripts/fuzz-mathparser.sh [seconds] [parser|typesetter|typeset]
# The parser target checks that bad LaTeX ends as the parser's own errors and that written text reads
# back; the typesetter target lays out and draws whatever parses; the typeset target runs reply LaTeX
# through the front end (normalise, guard, cache) and the speech. Seeds come from the round-trip
# corpus; findings land in build/fuzz/math<target>-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
target="${2:-parser}"
case "$target" in parser|typesetter|typeset) ;; *) echo "unknown target: $target" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_math$target"

work="build/fuzz/math$target-corpus"
findings="build/fuzz/math$target-findings"
mkdir -p "$work" "$findings"
i=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  i=$((i + 1))
  # The parser target reads a first byte that chooses UTF-8 (even) or UTF-16 (odd).
  if [ "$target" = parser ]; then printf '\000%s' "$line"; else printf '%s' "$line"; fi > "$work/seed-$i"
done < tests/mathengine/fixtures/roundtrip-corpus.txt

folder=mathengine
[ "$target" = typeset ] && folder=mathviews
exec "build/fuzz/tests/$folder/fuzz_math$target" "$work" \
  -dict=tests/mathengine/fuzz/latex.dict -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -max_len=2048 -artifact_prefix="$findings/" -print_final_stats=1
