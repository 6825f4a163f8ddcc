#!/bin/sh
# Runs a command inside a private D-Bus session, so no desktop's own services answer it.
set -eu
exec dbus-run-session -- "$@"
