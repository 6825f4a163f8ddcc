#!/usr/bin/env bash
# 30-libllama.sh over stand-ins for npm, git, cmake and the checksum: the build gets PELLIX_JOBS
# jobs, and a second run started while the first builds neither removes the first's work nor
# builds again, and both end with the libraries in place.
set -euo pipefail
step="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
bin="$scratch/bin"
mkdir -p "$bin"
export PELLIX_LLAMA_HOME="$scratch/home"
export MARKS="$scratch/marks"
mkdir -p "$MARKS"

cat >"$bin/npm" <<'STUB'
#!/usr/bin/env bash
mkdir -p package/llama && echo bundle >package/llama/gitRelease.bundle
tar -czf "node-llama-cpp-${3#node-llama-cpp@}.tgz" package && rm -rf package
STUB
cat >"$bin/sha256sum" <<'STUB'
#!/usr/bin/env bash
exit 0
STUB
cat >"$bin/git" <<'STUB'
#!/usr/bin/env bash
if [ "$1" = "-C" ]; then echo b0000; exit 0; fi
dest="${!#}"
mkdir -p "$dest/include" "$dest/ggml/include"
touch "$dest/include/llama.h"
for h in ggml ggml-backend ggml-alloc ggml-cpu ggml-opt gguf; do touch "$dest/ggml/include/$h.h"; done
STUB
# The build records its jobs and holds until the test lets it go.
cat >"$bin/cmake" <<'STUB'
#!/usr/bin/env bash
if [ "$1" != "--build" ]; then exit 0; fi
build="$2"
echo "$4" >>"$MARKS/jobs"
touch "$MARKS/building.$$"
for _ in $(seq 600); do [ -f "$MARKS/go" ] && break; sleep 0.1; done
mkdir -p "$build/bin" && touch "$build/bin/libllama.so" "$build/bin/libggml.so"
STUB
touch "$bin/ninja"
chmod +x "$bin"/*
export PATH="$bin:$PATH"
export PELLIX_JOBS=3

fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() {  # CONDITION...: up to a minute
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
builds() { ls "$MARKS"/building.* 2>/dev/null | wc -l; }
building() { [ "$(builds)" -ge "$1" ]; }

bash "$step" >"$scratch/first.log" 2>&1 &
first=$!
wait_for building 1 || fail "the first run never built: $(cat "$scratch/first.log")"
bash "$step" >"$scratch/second.log" 2>&1 &
second=$!
# The second either waits its turn or (the fault) starts a build of its own over the first's folder.
turn_taken() { grep -q "waiting for another build" "$scratch/second.log" || building 2; }
wait_for turn_taken ||
  fail "the second run neither waited nor built: $(cat "$scratch/second.log")"
touch "$MARKS/go"
status=0
wait "$first" || { status=1; echo "first run failed:"; cat "$scratch/first.log"; }
wait "$second" || { status=1; echo "second run failed:"; cat "$scratch/second.log"; }
[ "$status" = 0 ] || fail "a run failed"

dest="$PELLIX_LLAMA_HOME/libllama"
[ -f "$dest/.built" ] && [ -f "$dest/lib/libllama.so" ] && [ -f "$dest/include/llama.h" ] || fail "no libraries in $dest"
[ "$(sort -u "$MARKS/jobs")" = "3" ] || fail "build jobs were $(tr '\n' ' ' <"$MARKS/jobs"), not PELLIX_JOBS=3"
[ "$(builds)" = 1 ] || fail "$(builds) builds ran, the second run should have found the first's result"
grep -q "libllama present" "$scratch/second.log" || fail "the second run did not report the libraries present"
leftovers="$(find "$PELLIX_LLAMA_HOME" -maxdepth 1 -name '.work-libllama*')"
[ -z "$leftovers" ] || fail "work folders left behind: $leftovers"
echo "ok"
