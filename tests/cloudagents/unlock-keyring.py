#!/usr/bin/python3
"""Unlocks the test session's login keyring with the password run-with-keyring.sh gave it, over
gnome-keyring's own interface (the standard Unlock wants a prompt, and tests have no screen)."""
import dbus

bus = dbus.SessionBus()
service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
_, session = service.OpenSession("plain", dbus.String("", variant_level=1), dbus_interface="org.freedesktop.Secret.Service")
dbus.Interface(service, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface").UnlockWithMasterPassword(
    dbus.ObjectPath("/org/freedesktop/secrets/collection/login"),
    dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(b"pellix-test"), "text/plain"), signature="oayays"))
