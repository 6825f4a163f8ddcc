#!/usr/bin/env bash
# The run command: installs what is missing, builds the application, registers its desktop
# entry (icon and pellix: links) for this user, and starts it: on the desktop session when
# there is one, else under Xvfb (with a QT_QPA_PLATFORM that draws on no display, such as
# offscreen, without one). Arguments are handed to the application (e.g. a pellix: link);
# when Pellix already runs, they go to the running instance.
# Usage: scripts/run.sh [args...]   (PELLIX_PRESET: build preset, app by default; PELLIX_JOBS: build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
preset="${PELLIX_PRESET:-app}"

# Only what the application needs; the test command installs the rest.
bash scripts/bootstrap.sh --app
# Configured once: on a built tree the build itself re-runs CMake when a CMake file changed; a
# changed preset (its flags live in the cache) configures it again.
if [ ! -f "build/$preset/build.ninja" ] || [ CMakePresets.json -nt "build/$preset/CMakeCache.txt" ]; then
  cmake --preset "$preset" -DPELLIX_BUILD_TESTS=OFF -DPELLIX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build --preset "$preset" --parallel "${PELLIX_JOBS:-$(nproc)}" --target Pellix-Mac
exe="$root/build/$preset/Pellix_Mac/pellix"

# The desktop entry, its icon and the pellix: link handler, in the user's own folders.
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$data/applications" "$data/icons/hicolor/256x256/apps" "$data/icons/hicolor/scalable/apps"
install -m 0644 Pellix_Mac/desktop/pellix.png "$data/icons/hicolor/256x256/apps/pellix.png"
install -m 0644 Pellix_Mac/desktop/pellix.svg "$data/icons/hicolor/scalable/apps/pellix.svg"
# The entry starts the program through the launcher, which asks for the portal's dialogs.
launcher="$root/Pellix_Mac/desktop/pellix-launch.sh"
escape() { printf '%s' "$1" | sed 's/[\\"`$]/\\&/g'; }
exec_line="\"$(escape "$launcher")\" \"$(escape "$exe")\""
sed "s|@EXEC@|$(printf '%s' "$exec_line" | sed 's/[|&\\]/\\&/g')|" Pellix_Mac/desktop/pellix.desktop.in > "$data/applications/pellix.desktop.tmp"
mv "$data/applications/pellix.desktop.tmp" "$data/applications/pellix.desktop"
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data/applications" || true; fi
# The backup file's type, which the save and open dialogs offer first.
mkdir -p "$data/mime/packages"
install -m 0644 Pellix_Mac/desktop/pellix-backup.xml "$data/mime/packages/pellix-backup.xml"
if command -v update-mime-database >/dev/null; then update-mime-database "$data/mime" >/dev/null 2>&1 || true; fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default pellix.desktop x-scheme-handler/pellix || true
fi
echo "[run] desktop entry: $data/applications/pellix.desktop"
# The session bus starts Pellix in the background when a program calls its intents.
mkdir -p "$data/dbus-1/services"
sed "s|@EXEC@|$(printf '%s' "$exec_line" | sed 's/[|&\\]/\\&/g')|" Pellix_Mac/desktop/com.pellix.Pellix.service.in > "$data/dbus-1/services/com.pellix.Pellix.service.tmp"
mv "$data/dbus-1/services/com.pellix.Pellix.service.tmp" "$data/dbus-1/services/com.pellix.Pellix.service"
# KRunner finds the shortcuts' runner through its file in the user's plug-in folder.
install -D -m 0644 Pellix_Mac/desktop/pellix-krunner.desktop "$data/krunner/dbusplugins/pellix-krunner.desktop"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$launcher" "$exe" "$@"
fi

# The user's bus in the runtime folder (a systemd user session) is a session bus too: libdbus
# finds it there when no address is set.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
fi

# A platform that draws on no display (QT_QPA_PLATFORM offscreen, minimal, vnc, linuxfb, eglfs)
# needs no X server.
needs_display=1
case "${QT_QPA_PLATFORM:-}" in
  offscreen*|minimal*|vnc*|linuxfb*|eglfs*) needs_display=0 ;;
esac

# No desktop session. A Pellix already running on this data root takes the arguments (a link)
# from a launch that opens no display; only when none does is a display started.
if PELLIX_HAND_OFF_ONLY=1 "$exe" "$@"; then
  exit 0
else
  status=$?
  # 3: no Pellix of this data root runs.
  [ "$status" -eq 3 ] || exit "$status"
fi

runtime=""
if [ "$needs_display" = 1 ]; then
  # A private X server for the application's lifetime.
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$fifo" &
  xvfb=$!
  trap '{ kill "$xvfb" && wait "$xvfb"; } 2>/dev/null || true; rm -f "$fifo"; [ -z "$runtime" ] || rm -rf "$runtime"' EXIT
  read -r display < "$fifo"
  echo "[run] no desktop session: running under Xvfb on :$display (pid $xvfb)"
  export DISPLAY=":$display"
else
  trap '[ -z "$runtime" ] || rm -rf "$runtime"' EXIT
  echo "[run] no desktop session: running on the $QT_QPA_PLATFORM platform, with no display"
fi
# Nobody could answer a keyring prompt on a screen nobody sees.
export PELLIX_NO_KEYCHAIN_UI="${PELLIX_NO_KEYCHAIN_UI:-1}"

# Without a session bus there is no Secret Service, and no API key could be kept. Then the
# application runs on a private bus with the user's GNOME keyring, unlocked with the password
# in PELLIX_KEYRING_PASSWORD or typed here (a first run makes the keyring with it). The
# password reaches the keyring daemon on its standard input only.
password="${PELLIX_KEYRING_PASSWORD-}"
unset PELLIX_KEYRING_PASSWORD
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  "$launcher" "$exe" "$@"
  exit
fi
# Runs the application with no session bus at all. With no address set, libdbus would start one
# for the X display (dbus-launch, with a keyring and the accessibility bus) that outlives the
# application; an address of no known kind makes every connection fail at once instead.
without_bus() {
  DBUS_SESSION_BUS_ADDRESS="disabled:" "$launcher" "$exe" "$@"
}
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "[run] no session bus, and no dbus-run-session and gnome-keyring-daemon to start one: API keys cannot be saved this run" >&2
  without_bus "$@"
  exit
fi
if [ -z "$password" ] && [ -t 0 ]; then
  read -r -s -p "[run] password of your keyring (empty: API keys are not kept this run): " password
  echo
fi
if [ -z "$password" ]; then
  echo "[run] no session bus and no keyring password: API keys cannot be saved this run" >&2
  without_bus "$@"
  exit
fi
# The keyring daemon needs a runtime folder; without one it gets a private one. Pellix keeps the
# runtime folder it had, where a later launch looks for it to hand a link over.
keyring_runtime="${XDG_RUNTIME_DIR:-}"
if [ -z "$keyring_runtime" ]; then
  runtime="$(mktemp -d)"
  chmod 700 "$runtime"
  keyring_runtime="$runtime"
fi
printf '%s' "$password" | PELLIX_KEYRING_RUNTIME="$keyring_runtime" dbus-run-session -- sh -c \
  'XDG_RUNTIME_DIR="$PELLIX_KEYRING_RUNTIME" gnome-keyring-daemon --unlock --components=secrets >/dev/null && unset PELLIX_KEYRING_RUNTIME && exec "$@" </dev/null' sh "$launcher" "$exe" "$@"
