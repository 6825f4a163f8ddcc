#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test, then the
# sync tests once more sanitized.
# Usage: scripts/test.sh [preset]   (ci by default; dev, asan and tsan also work)
# PELLIX_JOBS=N, a positive number, limits the build's jobs and the tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-ci}"

jobs=""
case "${PELLIX_JOBS:-}" in
  ''|*[!0-9]*|0) ;;
  *) jobs="$PELLIX_JOBS" ;;
esac

bash scripts/bootstrap.sh
# A full build with its tests takes about 3.5 GB and the sanitized tree 3.9 GB more; running out
# part way shows only as compile and link failures, and as tests failing that write files.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt $((9 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kb / 1024 / 1024)) GB free here; the builds need about 7.5 GB" >&2
fi
# Tests on, also in a tree the run command configured first.
cmake --preset "$preset" -DPELLIX_BUILD_TESTS=ON
cmake --build --preset "$preset" --parallel "${jobs:-$(nproc)}"
# The sync tests (the protocol's, the engine's with both models, the state store's, the
# service's and sync through the application's root) run once more under AddressSanitizer and
# UndefinedBehaviorSanitizer: the asan preset's tree, line tables only, with only those binaries
# built. A temporary that g++ 12 lost from a coroutine frame shows there.
# That tree is built beside the main tests at the lowest priority: they wait on their servers and
# peers for much of their time, and take the processors first whenever they need them.
sanitized=""
if [ "$preset" != asan ]; then
  sanitized=yes
  cmake --preset asan -DPELLIX_BUILD_TESTS=ON
  mkdir -p build
  nice -n 19 cmake --build --preset asan --target tests_sanitized --parallel "${jobs:-$(nproc)}" \
    > build/asan-build.log 2>&1 &
  sanitized_build=$!
fi
# Without PELLIX_JOBS the preset's own job count holds.
status=0
ctest --preset "$preset" ${jobs:+--parallel "$jobs"} || status=$?
if [ -n "$sanitized" ]; then
  if wait "$sanitized_build"; then
    ctest --preset asan -L sanitized ${jobs:+--parallel "$jobs"} || status=$?
  else
    tail -n 50 build/asan-build.log >&2
    echo "the sanitized tree did not build; its log: build/asan-build.log" >&2
    status=1
  fi
fi
exit "$status"
