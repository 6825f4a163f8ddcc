#!/bin/sh
# Runs a command beside a private avahi-daemon: in a network and mount namespace of its own
# (a veth pair as the only link), with its own dbus-daemon as the system bus, so nothing is
# published on a real network and tests running at once never meet. Needs root (CI runs as
# root); without it the test is skipped (77).
# Usage: run-with-avahi.sh command [args...]
set -eu
if [ "$(id -u)" -ne 0 ]; then echo "Avahi tests need root for the namespaces"; exit 77; fi
if [ "${PELLIX_AVAHI_INSIDE:-}" != 1 ]; then
    # A container without the right to make namespaces cannot hold the daemon apart: skip.
    if ! unshare --net --mount true 2>/dev/null; then echo "no network namespaces here"; exit 77; fi
    PELLIX_AVAHI_INSIDE=1 exec unshare --net --mount --fork -- "$0" "$@"
fi
here="$(cd "$(dirname "$0")" && pwd)"
dir=$(mktemp -d /tmp/pellix-avahi.XXXXXX)
mount --make-rprivate /
mkdir -p /run/avahi-daemon 2>/dev/null || true
mount -t tmpfs tmpfs /run/avahi-daemon

ip link set lo up
ip link add pv0 type veth peer name pv1 || { echo "no veth links here"; exit 77; }
ip addr add 10.231.0.1/24 dev pv0
ip link set pv0 up
ip link set pv1 up

cat >"$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=pv0
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

. "$here/private-system-bus.sh"
avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$dir/avahi.conf" -s >"$dir/avahi.log" 2>&1 &
avahi=$!
i=0; until avahi-browse -at -p >/dev/null 2>&1 || [ $i -ge 100 ]; do sleep 0.05; i=$((i+1)); done
[ $i -lt 100 ] || { echo "avahi-daemon did not start:"; cat "$dir/avahi.log"; }
set +e
"$@"
rc=$?
kill $avahi $bus 2>/dev/null
wait $avahi $bus 2>/dev/null
rm -rf "$dir"
exit $rc
