#!/usr/bin/env bash
# Installs everything Pellix needs to build and test on Debian 12. Idempotent: a second run
# only checks what is there.
set -euo pipefail

# Debian packages: every scripts/deps/*.txt lists some, separated by spaces or lines ("#" starts a comment).
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t PACKAGES < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "[bootstrap] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "[bootstrap] Debian packages present"
fi

# Further steps (peers built from pinned packages and the like): scripts/bootstrap.d/*.sh,
# each idempotent, run in name order.
for step in "$here"/bootstrap.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
