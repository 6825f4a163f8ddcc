#!/bin/sh
# Runs a command inside a private D-Bus session with a GNOME keyring that is unlocked, kept in a
# throw-away folder so the user's own keyrings are never touched. The bus activates only what is
# registered in that folder's own data folder, never the user's or the system's services.
set -eu
support=$(cd "$(dirname "$0")/../support" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME/dbus-1/services" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>$support/session-bus.conf</include>
  <servicedir>$XDG_DATA_HOME/dbus-1/services</servicedir>
</busconfig>
CONF
# With nothing to activate it, the keyring must own its name before the command's first call.
dbus-run-session --config-file="$scratch/bus.conf" -- sh -c '
  printf %s pellix-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  i=0
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i + 1))
    [ "$i" -lt 200 ] || { echo "the keyring did not start" >&2; exit 1; }
    sleep 0.05
  done
  exec "$@"' sh "$@"
