#!/usr/bin/env bash
# Fuzzes the HTML, rich-text and e-mail readers with libFuzzer (needs clang):
# scripts/fuzz-documenttext.sh [seconds] [html|rtf|eml ...]. Every input must end in an outcome
# (its sentence or its finished text) within the per-input time and memory limits; the hostile
# seeds (deep nesting, stray end tags, nested multiparts) are written here, a few kilobytes each.
# Findings land in build/fuzz/documenttext-<format>-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(html rtf eml)

cmake --preset fuzz >/dev/null
for f in "${formats[@]}"; do cmake --build --preset fuzz --target "fuzz_documenttext_$f" -j3; done

repeat() { local n=$1 s=$2; for ((i = 0; i < n; i++)); do printf '%s' "$s"; done; }

for f in "${formats[@]}"; do
  work="build/fuzz/documenttext-$f-corpus"
  findings="build/fuzz/documenttext-$f-findings"
  mkdir -p "$work" "$findings"
  case "$f" in
  html)
    printf '<html><head><style>p{}</style><script>x<y</script></head><body><p>A &amp; B &#233;</p><br/><li>x</li></body></html>' > "$work/seed-page"
    { repeat 300 '<div>'; repeat 300 '</span>'; } > "$work/seed-deep-stray-ends"
    { repeat 2000 '</span>'; printf 'tail'; } > "$work/seed-stray-ends"
    printf '<meta charset="utf-16"><p>caf\xc3\xa9</p><table><tr><td>1</td></tr></table>' > "$work/seed-charset"
    ;;
  rtf)
    printf '{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 caf\\'"'"'e9 \\u8364?\\uc0\\u233 \\par next{\\*\\generator x}}' > "$work/seed-text"
    { printf '{\\rtf1 '; repeat 300 '{'; printf 'deep'; repeat 300 '}'; printf '}'; } > "$work/seed-deep"
    printf '{\\rtf1 \\bin5 abcde \\uc2\\u-10000 ab\\'"'"'zz\\~\\_\\-}' > "$work/seed-controls"
    ;;
  eml)
    printf 'Subject: =?UTF-8?B?Q2Fmw6k=?=\r\nFrom: a@b\r\n folded\r\nContent-Type: multipart/alternative; boundary="b"\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9 =\r\nsoft\r\n--b--\r\n' > "$work/seed-alternative"
    { printf 'Subject: nest\nContent-Type: multipart/mixed; boundary=b\n\n'; repeat 200 $'--b\nContent-Type: multipart/mixed; boundary=b\n\n'; printf -- '--b\nContent-Type: text/html\n\n'; repeat 300 '<div>'; printf '\n--b--\n'; } > "$work/seed-nested"
    printf 'Subject: b64\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\nPGI+Ym9sZDwvYj4=\n' > "$work/seed-base64"
    ;;
  esac
  build/fuzz/tests/documenttext/fuzz_documenttext_"$f" "$work" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1
done
