#!/usr/bin/env bash
# GNOME Shell's search provider file for Pellix's shortcuts: the shell reads system data folders
# only, so it goes into /usr/share; replaced only when it differs.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

source="$here/Pellix_Mac/desktop/com.pellix.Pellix.search-provider.ini"
target=/usr/share/gnome-shell/search-providers/com.pellix.Pellix.search-provider.ini
if ! cmp -s "$source" "$target"; then
  echo "[bootstrap] installing $target"
  $SUDO install -D -m 0644 "$source" "$target"
else
  echo "[bootstrap] GNOME Shell search provider present"
fi
