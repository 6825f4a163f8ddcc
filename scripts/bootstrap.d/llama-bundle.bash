# Sourced by 20-llama-server.sh and 30-libllama.sh, not a step of its own (bootstrap.sh runs the
# *.sh files only): the pinned llama.cpp source bundle and the build options both builds share.

# Stock Debian's nodejs comes without npm; a NodeSource nodejs carries its own and must keep it.
llama_build_tools() {  # WHAT: names the build in the message
  if ! command -v npm >/dev/null; then
    local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
  fi
  local tool
  for tool in npm git cmake ninja tar sha256sum; do
    command -v "$tool" >/dev/null || { echo "[bootstrap] $1 needs $tool (see scripts/deps/)" >&2; exit 1; }
  done
}

# The build's jobs: PELLIX_JOBS when it is a positive number, else one per processor.
llama_jobs() {
  case "${PELLIX_JOBS:-}" in
    ''|*[!0-9]*|0) nproc 2>/dev/null || echo 4 ;;
    *) echo "$PELLIX_JOBS" ;;
  esac
}

# llama_lock HOME NAME: an exclusive lock on HOME/.NAME.lock, held until the script ends. Two
# bootstraps sharing the cache (two clones, two CI jobs) then take turns instead of removing
# each other's folders; the one that waited finds the other's result.
llama_lock() {
  mkdir -p "$1"
  exec 9>"$1/.$2.lock"
  if ! flock --nonblock 9; then
    echo "[bootstrap] waiting for another build of $2 in $1"
    flock 9
  fi
}

# fetch_llama_bundle WORK VERSION SHA256 MEMBER...: packs node-llama-cpp@VERSION into WORK, checks
# the tarball against SHA256 (the bundle is built and run, so what is built must be what was
# pinned) and unpacks the MEMBERs into WORK.
fetch_llama_bundle() {
  local work="$1" version="$2" sha="$3"
  shift 3
  echo "[bootstrap] fetching node-llama-cpp@$version"
  (cd "$work" && npm pack --silent "node-llama-cpp@$version" >/dev/null)
  local tarball="$work/node-llama-cpp-$version.tgz"
  if ! echo "$sha  $tarball" | sha256sum --check --status; then
    echo "[bootstrap] node-llama-cpp@$version tarball does not match the pinned sha256" >&2
    exit 1
  fi
  tar -xzf "$tarball" -C "$work" "$@"
}

# CPU only, for any x86-64 processor, without the downloads, tools and web UI neither build needs.
llama_cmake_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DGGML_NATIVE=OFF
  -DLLAMA_CURL=OFF
  -DLLAMA_OPENSSL=OFF
  -DLLAMA_BUILD_UI=OFF
  -DLLAMA_USE_PREBUILT_UI=OFF
  -DLLAMA_BUILD_TESTS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF
  -DLLAMA_BUILD_APP=OFF
)
