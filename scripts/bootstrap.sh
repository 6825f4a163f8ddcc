#!/usr/bin/env bash
# Installs everything Pellix needs to build and test on Debian 12. Idempotent: a second run
# only checks what is there.
set -euo pipefail

# Debian packages the code uses. Keep sorted per concern; each later area appends its own.
PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # Qt 6 core, QML and the servers
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-httpserver-dev qt6-websockets-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qtquick-templates
  qml6-module-qttest qml6-module-qtquick-shapes
  # async
  qcoro-qt6-dev
  # text, JSON, store, network, crypto
  libicu-dev nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev sqlite3
  libcurl4-openssl-dev curl libssl-dev openssl
  # secrets
  qtkeychain-qt6-dev gnome-keyring dbus dbus-x11 libsecret-tools
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)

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
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "[bootstrap] Debian packages present"
fi
