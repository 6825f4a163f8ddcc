#!/bin/sh
# Starts Pellix (the program given first, then its arguments). When nothing chose a platform
# theme and the XDG desktop portal answers on the session bus, Qt is asked for the portal's
# theme, so file and folder dialogs are the desktop's own.
exe="$1"
shift
if [ -z "${QT_QPA_PLATFORMTHEME:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
   command -v gdbus >/dev/null 2>&1 &&
   timeout 5 gdbus call --session --dest org.freedesktop.portal.Desktop \
     --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
  export QT_QPA_PLATFORMTHEME=xdgdesktopportal
fi
exec "$exe" "$@"
