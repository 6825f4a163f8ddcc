#!/bin/sh
# Runs a test binary beside a polkitd of its own: a private system bus, and inside a mount
# namespace the test's actions and rules over polkit's folders. Needs root (CI runs as root);
# without it the test is skipped (77).
set -eu
if [ "$(id -u)" -ne 0 ]; then echo "polkit tests need root for the mount namespace"; exit 77; fi
if [ -z "${PELLIX_IN_MOUNT_NAMESPACE:-}" ]; then
  PELLIX_IN_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(mktemp -d)"
chmod 0755 "$dir"
mkdir "$dir/actions" "$dir/rules"
# The application's actions but "….disable", so one action is not installed.
python3 - "$here/../../Pellix_Mac/desktop/com.pellix.app-lock.policy" "$dir/actions/com.pellix.app-lock.policy" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
text = re.sub(r'\s*<action id="com\.pellix\.app-lock\.disable">.*?</action>', '', text, flags=re.S)
open(sys.argv[2], 'w').write(text)
PY
# Unlock: YES for nobody, AUTH_SELF for anyone else (no agent is running); enable: NO.
cat > "$dir/rules/50-pellix-test.rules" <<'JS'
polkit.addRule(function(action, subject) {
  if (action.id == "com.pellix.app-lock.unlock")
    return subject.user == "nobody" ? polkit.Result.YES : polkit.Result.AUTH_SELF;
  if (action.id == "com.pellix.app-lock.enable") return polkit.Result.NO;
});
JS
chmod -R a+rX "$dir"
mount --bind "$dir/actions" /usr/share/polkit-1/actions
mount --bind "$dir/rules" /etc/polkit-1/rules.d
. "$here/private-system-bus.sh"
/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
pk=$!
cleanup() { kill "$pk" "$bus" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
i=0
until dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.PolicyKit1 >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "polkitd did not start"; exit 1; }; sleep 0.05
done
"$@"
