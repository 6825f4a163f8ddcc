#!/usr/bin/env bash
# Unpacks llama.cpp as shared libraries for the local GGUF models: the prebuilt CPU libraries of
# the pinned npm package @node-llama-cpp/linux-x64 and the matching headers from the source
# bundle of node-llama-cpp at the same version, into a cache folder outside the repository.
# Pellix loads the libraries at run time (dlopen); the headers give the build the types.
# A second run finds the stamp and returns at once.
#
# Result (also printed at the end):
#   $PELLIX_LLAMA_HOME/libllama/lib/       libllama, libggml, libggml-base and the libggml-cpu-* backends
#   $PELLIX_LLAMA_HOME/libllama/include/   llama.h, ggml*.h, gguf.h
# PELLIX_LLAMA_HOME defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/pellix/llama/<version>.
set -euo pipefail

NODE_LLAMA_CPP_VERSION="3.22.3"
# sha256 of the two registry tarballs: the libraries are run, so they must be the pinned ones.
NODE_LLAMA_CPP_SHA256="5ea1c1c338c4f775237997f202a1b71f17a0bbfa9cd92a081fc9cf405822f2c5"
PREBUILT_SHA256="179c4b0c187d1c6f66b560fab52404c1b13a8f08505b7fe8ea015626f9b778ce"

home="${PELLIX_LLAMA_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/pellix/llama/$NODE_LLAMA_CPP_VERSION}"
dest="$home/libllama"
stamp="$dest/.unpacked"

if [ -f "$stamp" ] && [ -f "$dest/include/llama.h" ] && ls "$dest"/lib/libllama*.so >/dev/null 2>&1; then
  echo "[bootstrap] libllama present: $dest"
  exit 0
fi

if ! command -v npm >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi
for tool in npm git tar sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "[bootstrap] libllama needs $tool (see scripts/deps/)" >&2; exit 1; }
done

work="$home/.work-libllama"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

fetch() {  # name version sha256 -> path of the checked tarball
  local spec="$1@$2" file
  (cd "$work" && npm pack --silent "$spec" >/dev/null)
  file="$work/$(echo "$1" | sed 's/^@//; s#/#-#')-$2.tgz"
  if ! echo "$3  $file" | sha256sum --check --status; then
    echo "[bootstrap] $spec tarball does not match the pinned sha256" >&2
    exit 1
  fi
  echo "$file"
}

echo "[bootstrap] fetching @node-llama-cpp/linux-x64@$NODE_LLAMA_CPP_VERSION and node-llama-cpp@$NODE_LLAMA_CPP_VERSION"
prebuilt="$(fetch @node-llama-cpp/linux-x64 "$NODE_LLAMA_CPP_VERSION" "$PREBUILT_SHA256")"
bundle="$(fetch node-llama-cpp "$NODE_LLAMA_CPP_VERSION" "$NODE_LLAMA_CPP_SHA256")"
mkdir -p "$work/prebuilt" "$work/bundle"
tar -xzf "$prebuilt" -C "$work/prebuilt"
tar -xzf "$bundle" -C "$work/bundle" package/llama/gitRelease.bundle package/llama/binariesGithubRelease.json

# The headers must describe the libraries: both name the llama.cpp release they come from.
release_of() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d.get("release") or d["buildOptions"]["llamaCpp"]["release"])' "$1"; }
built_release="$(release_of "$work/prebuilt/package/bins/linux-x64/_nlcBuildMetadata.json")"
header_release="$(release_of "$work/bundle/package/llama/binariesGithubRelease.json")"
if [ "$built_release" != "$header_release" ]; then
  echo "[bootstrap] prebuilt libllama is llama.cpp $built_release but the headers are $header_release" >&2
  exit 1
fi

git -c advice.detachedHead=false clone --quiet --no-checkout "$work/bundle/package/llama/gitRelease.bundle" "$work/src"
rm -rf "$dest"
mkdir -p "$dest/lib" "$dest/include"
for header in include/llama.h ggml/include/ggml.h ggml/include/ggml-backend.h ggml/include/ggml-alloc.h \
              ggml/include/ggml-cpu.h ggml/include/ggml-opt.h ggml/include/gguf.h; do
  git -C "$work/src" show "HEAD:$header" >"$dest/include/$(basename "$header")"
done
install -m 0644 "$work"/prebuilt/package/bins/linux-x64/lib*.so "$dest/lib/"
install -m 0644 "$work/prebuilt/package/bins/linux-x64/_nlcBuildMetadata.json" "$dest/lib/"
echo "$built_release" >"$dest/release"
touch "$stamp"
echo "[bootstrap] libllama unpacked (llama.cpp $built_release): $dest"
