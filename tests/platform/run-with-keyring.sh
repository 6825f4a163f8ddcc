#!/bin/sh
# Runs a command inside a private D-Bus session with a GNOME keyring that is unlocked, kept in a
# throw-away folder so the user's own keyrings are never touched; the bus activates no service.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session --config-file="$(dirname "$0")/../support/session-bus.conf" -- sh -c 'printf %s pellix-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
