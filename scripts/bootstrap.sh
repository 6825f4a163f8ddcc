#!/usr/bin/env bash
# Installs everything Pellix needs to build and test on Debian 12. Idempotent: a second run
# only checks what is there.
# Usage: scripts/bootstrap.sh [--app]   (--app: only what building and running the application
# needs: no test frameworks, test peers or test locale)
set -euo pipefail

app_only=0
if [ "${1:-}" = "--app" ]; then app_only=1; fi

# Debian packages: every scripts/deps/*.txt lists some, separated by spaces or lines ("#" starts a
# comment); the test-*.txt lists are for the tests only.
here="$(cd "$(dirname "$0")" && pwd)"
lists=()
for list in "$here"/deps/*.txt; do
  if [ "$app_only" -eq 1 ] && [[ "$(basename "$list")" == test-* ]]; then continue; fi
  lists+=("$list")
done
mapfile -t PACKAGES < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# One query for every package: a package is missing unless dpkg lists it as installed.
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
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
  if [ "$app_only" -eq 1 ] && grep -q '^# pellix: tests only' "$step"; then continue; fi
  bash "$step"
done
