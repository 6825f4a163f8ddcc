#!/usr/bin/env bash
# The run command: installs what is missing, builds the application, registers its desktop
# entry (icon and pellix: links) for this user, and starts it: on the desktop session when
# there is one, else under Xvfb. Arguments are handed to the application (e.g. a pellix: link);
# when Pellix already runs, they go to the running instance.
# Usage: scripts/run.sh [args...]   (PELLIX_PRESET: build preset, ci by default; PELLIX_JOBS: build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
preset="${PELLIX_PRESET:-ci}"

bash scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "${PELLIX_JOBS:-$(nproc)}" --target Pellix-Mac
exe="$root/build/$preset/Pellix_Mac/pellix"

# The desktop entry, its icon and the pellix: link handler, in the user's own folders.
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$data/applications" "$data/icons/hicolor/256x256/apps" "$data/icons/hicolor/scalable/apps"
install -m 0644 Pellix_Mac/desktop/pellix.png "$data/icons/hicolor/256x256/apps/pellix.png"
install -m 0644 Pellix_Mac/desktop/pellix.svg "$data/icons/hicolor/scalable/apps/pellix.svg"
escaped_exe="$(printf '%s' "$exe" | sed 's/[\\"`$]/\\&/g')"
sed "s|@EXEC@|\"$escaped_exe\"|" Pellix_Mac/desktop/pellix.desktop.in > "$data/applications/pellix.desktop.tmp"
mv "$data/applications/pellix.desktop.tmp" "$data/applications/pellix.desktop"
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data/applications" || true; fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default pellix.desktop x-scheme-handler/pellix || true
fi
echo "[run] desktop entry: $data/applications/pellix.desktop"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi

# No desktop session: a private X server for the application's lifetime.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$fifo" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r display < "$fifo"
echo "[run] no desktop session: running under Xvfb on :$display (pid $xvfb)"
# Nobody could answer a keyring prompt on a screen nobody sees.
DISPLAY=":$display" PELLIX_NO_KEYCHAIN_UI="${PELLIX_NO_KEYCHAIN_UI:-1}" "$exe" "$@"
