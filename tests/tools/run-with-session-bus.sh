#!/bin/sh
# Runs a command inside a private D-Bus session, so no desktop's own services answer it and no
# registered service (the user's Pellix among them) is started by activation.
set -eu
exec dbus-run-session --config-file="$(dirname "$0")/../support/session-bus.conf" -- "$@"
