#!/usr/bin/env bash
# pellix: tests only (the run command's "bootstrap.sh --app" skips this step)
# Installs the MCP test peers pinned in tests/peers/package.json (exact versions, integrity
# hashes in package-lock.json) into tests/peers/node_modules with `npm ci`. Install scripts are
# not run. A second run with the same lock file finds the stamp and returns at once.
set -euo pipefail

peers="$(cd "$(dirname "$0")/../../tests/peers" && pwd)"
stamp="$peers/node_modules/.pellix-lock.sha256"

if ! command -v npm >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi

want="$(sha256sum "$peers/package-lock.json" | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "[bootstrap] MCP peers present: $peers/node_modules"
  exit 0
fi

echo "[bootstrap] installing MCP peers into $peers/node_modules"
(cd "$peers" && npm ci --no-audit --no-fund --ignore-scripts --silent)
echo "$want" > "$stamp"
