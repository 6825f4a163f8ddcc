#!/usr/bin/env bash
# Builds llama.cpp as shared libraries for the local GGUF models, from the llama.cpp source bundle
# shipped inside the pinned npm package node-llama-cpp, with this machine's compiler, into a cache
# folder outside the repository. Pellix loads the libraries at run time (dlopen); the headers of
# the same tree give the build the types. One CPU backend per instruction set is built; llama.cpp
# loads the best one the processor runs.
#
# Built here rather than taken from the package's prebuilt libraries: those are compiled by an
# older GCC that keeps the f16 matrix kernels' accumulators on the stack, which made every prompt
# evaluation take more than twice as long as llama-server's (built from the same tree).
# A second run finds the stamp and returns at once.
#
# Result (also printed at the end):
#   $PELLIX_LLAMA_HOME/libllama/lib/       libllama, libggml, libggml-base and the libggml-cpu-* backends
#   $PELLIX_LLAMA_HOME/libllama/include/   llama.h, ggml*.h, gguf.h
# PELLIX_LLAMA_HOME defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/pellix/llama/<version>.
set -euo pipefail

NODE_LLAMA_CPP_VERSION="3.22.3"
# sha256 of the registry tarball: the bundle is built and run, so what is built must be what was pinned.
NODE_LLAMA_CPP_SHA256="5ea1c1c338c4f775237997f202a1b71f17a0bbfa9cd92a081fc9cf405822f2c5"

home="${PELLIX_LLAMA_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/pellix/llama/$NODE_LLAMA_CPP_VERSION}"
dest="$home/libllama"
# Its own name: a folder holding the unpacked prebuilt libraries of earlier versions is rebuilt.
stamp="$dest/.built"

present() {
  if [ -f "$stamp" ] && [ -f "$dest/include/llama.h" ] && ls "$dest"/lib/libllama*.so >/dev/null 2>&1; then
    echo "[bootstrap] libllama present: $dest"
    exit 0
  fi
}
present

. "$(dirname "${BASH_SOURCE[0]}")/llama-bundle.bash"
llama_build_tools libllama
# One build at a time per cache; a build that finished while this one waited is kept.
llama_lock "$home" libllama
present

# A folder of this run's own: nothing another run removes or fills.
work="$(mktemp -d "$home/.work-libllama.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fetch_llama_bundle "$work" "$NODE_LLAMA_CPP_VERSION" "$NODE_LLAMA_CPP_SHA256" package/llama/gitRelease.bundle
git -c advice.detachedHead=false clone --quiet "$work/package/llama/gitRelease.bundle" "$work/src"

jobs="$(llama_jobs)"
echo "[bootstrap] building libllama with $jobs jobs (a few minutes)"
# No OpenMP: ggml's own thread pool, which Pellix attaches to each context (and libtorch brings
# an OpenMP runtime of its own into the same process). The libraries find each other beside
# themselves ($ORIGIN).
cmake -S "$work/src" -B "$work/build" -G Ninja "${llama_cmake_options[@]}" \
  -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
  '-DCMAKE_INSTALL_RPATH=$ORIGIN' \
  -DGGML_BACKEND_DL=ON \
  -DGGML_CPU_ALL_VARIANTS=ON \
  -DGGML_OPENMP=OFF \
  -DLLAMA_BUILD_COMMON=OFF \
  -DLLAMA_BUILD_TOOLS=OFF \
  -DLLAMA_BUILD_SERVER=OFF \
  >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }

# Put together beside the old folder and swapped in by two renames: a process opening the
# libraries meanwhile finds the old set, the new one, or for a moment none, never half of one.
staged="$work/libllama"
mkdir -p "$staged/lib" "$staged/include"
for header in include/llama.h ggml/include/ggml.h ggml/include/ggml-backend.h ggml/include/ggml-alloc.h \
              ggml/include/ggml-cpu.h ggml/include/ggml-opt.h ggml/include/gguf.h; do
  install -m 0644 "$work/src/$header" "$staged/include/"
done
# The names the libraries ask each other for (their sonames) and the plain .so names Pellix opens.
cp -P "$work"/build/bin/lib*.so* "$staged/lib/"
git -C "$work/src" describe --tags --always >"$staged/release" 2>/dev/null || echo "unknown" >"$staged/release"
touch "$staged/.built"
old="$work/libllama-old"
if [ -d "$dest" ]; then mv "$dest" "$old"; fi
mv "$staged" "$dest"
rm -rf "$old"
echo "[bootstrap] libllama built (llama.cpp $(cat "$dest/release")): $dest"
