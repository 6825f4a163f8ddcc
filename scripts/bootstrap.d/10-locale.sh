#!/usr/bin/env bash
# pellix: tests only (the run command's "bootstrap.sh --app" skips this step)
# A decimal-comma locale, so the tests can check that numbers ignore the process locale.
set -euo pipefail
want="de_DE.UTF-8"
if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "[bootstrap] locale $want present"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if grep -q "^# *$want UTF-8" /etc/locale.gen; then
  $SUDO sed -i "s/^# *\($want UTF-8\)/\1/" /etc/locale.gen
elif ! grep -q "^$want UTF-8" /etc/locale.gen; then
  echo "$want UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
fi
echo "[bootstrap] generating locale $want"
$SUDO locale-gen
