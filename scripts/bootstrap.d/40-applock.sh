#!/usr/bin/env bash
# The app lock's system files: the PAM service "pellix" (the account password, as a login asks
# it) and the polkit actions whose messages the desktop's agent shows. Both are only replaced
# when they differ.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

pam_service="$(printf '@include common-auth\n@include common-account\n')"
if [ "$(cat /etc/pam.d/pellix 2>/dev/null || true)" != "$pam_service" ]; then
  echo "[bootstrap] installing /etc/pam.d/pellix"
  printf '%s\n' "$pam_service" | $SUDO tee /etc/pam.d/pellix >/dev/null
else
  echo "[bootstrap] PAM service pellix present"
fi

policy="$here/Pellix_Mac/desktop/com.pellix.app-lock.policy"
target=/usr/share/polkit-1/actions/com.pellix.app-lock.policy
if ! cmp -s "$policy" "$target"; then
  echo "[bootstrap] installing $target"
  $SUDO install -D -m 0644 "$policy" "$target"
else
  echo "[bootstrap] polkit actions for the app lock present"
fi
