#!/usr/bin/env bash
# scripts/test.sh over stand-ins for the bootstrap, cmake and ctest: PELLIX_JOBS, when a positive
# number, sets the build's jobs and the tests run at once; otherwise the build takes every core
# and ctest keeps its preset's count.
set -euo pipefail
script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/scripts" "$scratch/bin"
cp "$script" "$scratch/tree/scripts/test.sh"
: >"$scratch/tree/scripts/bootstrap.sh"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$CALLS"\n' "$tool" >"$scratch/bin/$tool"
done
chmod +x "$scratch/bin"/*
export PATH="$scratch/bin:$PATH"

fail() { echo "FAIL: $*" >&2; exit 1; }
# run JOBS: the calls scripts/test.sh made with PELLIX_JOBS=JOBS ("-" for unset)
run() {
  export CALLS="$scratch/calls.$RANDOM"
  if [ "$1" = "-" ]; then
    env -u PELLIX_JOBS bash "$scratch/tree/scripts/test.sh" ci >/dev/null 2>&1
  else
    PELLIX_JOBS="$1" bash "$scratch/tree/scripts/test.sh" ci >/dev/null 2>&1
  fi
  cat "$CALLS"
}

# expect JOBS BUILD_JOBS [CTEST_ARGS...]
expect() {
  local jobs="$1" build="$2"
  shift 2
  local tests="ctest --preset ci${*:+ $*}"
  local calls
  calls="$(run "$jobs")"
  grep -qx -- "cmake --build --preset ci --parallel $build" <<<"$calls" \
    || fail "PELLIX_JOBS=$jobs: the build was not given $build jobs: $calls"
  grep -qx -- "$tests" <<<"$calls" || fail "PELLIX_JOBS=$jobs: ctest was not called as '$tests': $calls"
}

cores="$(nproc)"
expect 3 3 --parallel 3
expect 1 1 --parallel 1
expect - "$cores"
expect 0 "$cores"
expect abc "$cores"
expect -2 "$cores"
