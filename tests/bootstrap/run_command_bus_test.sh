#!/usr/bin/env bash
# scripts/run.sh with no desktop session and no session bus, over a stand-in application and
# stand-ins for the bootstrap and cmake, with a real Xvfb, libdbus and GNOME keyring: what it
# says of the bus is what the application finds, and nothing it started outlives it.
set -euo pipefail
source_tree="$1"
scratch="$(mktemp -d)"
mark="PELLIX_RUN_TEST_MARK=$scratch"
# The processes whose environment carries this run's mark: what the run started, however deep.
marked() {
  local p
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" != "$$" ] || continue
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "$mark" && echo "${p#/proc/}"
  done
  return 0
}
user_bus=""
cleanup() {
  local pids
  pids="$(marked) $user_bus"
  [ -z "${pids// /}" ] || kill $pids 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

tree="$scratch/tree"
mkdir -p "$tree/scripts" "$tree/Pellix_Mac" "$tree/build/app/Pellix_Mac" "$scratch/bin"
cp "$source_tree/scripts/run.sh" "$tree/scripts/run.sh"
cp -r "$source_tree/Pellix_Mac/desktop" "$tree/Pellix_Mac/desktop"
: >"$tree/scripts/bootstrap.sh"
: >"$tree/build/app/build.ninja"
printf '#!/bin/sh\n' >"$scratch/bin/cmake"
# The application: a libdbus client, as Pellix is, that writes down what it reached.
cat >"$tree/build/app/Pellix_Mac/pellix" <<'APP'
#!/bin/sh
[ -z "${PELLIX_HAND_OFF_ONLY:-}" ] || exit 3
# The keyring daemon owns its name a moment after it was started: waited for, ten seconds at most.
owner() {
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || return 1
    sleep 0.1
  done
}
{
  echo "display=${DISPLAY:+set}"
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    echo "bus=yes"
    if owner org.freedesktop.secrets; then echo "keyring=yes"; else echo "keyring=no"; fi
  else
    echo "bus=no"
    echo "keyring=no"
  fi
} >"$APP_SAW"
APP
chmod +x "$tree/build/app/Pellix_Mac/pellix" "$scratch/bin/cmake"

fail() { echo "FAIL: $*" >&2; exit 1; }
# run NAME PASSWORD [RUNTIME [PLATFORM]]: scripts/run.sh as from a shell with no display, no bus
# address and no terminal (PLATFORM: its QT_QPA_PLATFORM).
run() {
  local home="$scratch/home-$1"
  mkdir -p "$home"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u PELLIX_KEYRING_PASSWORD \
    -u QT_QPA_PLATFORM "$mark" PATH="$scratch/bin:$PATH" HOME="$home" XDG_DATA_HOME="$home/share" \
    XDG_CONFIG_HOME="$home/config" APP_SAW="$scratch/saw-$1" ${2:+PELLIX_KEYRING_PASSWORD="$2"} \
    ${3:+XDG_RUNTIME_DIR="$3"} ${4:+QT_QPA_PLATFORM="$4"} \
    bash "$tree/scripts/run.sh" </dev/null >"$scratch/out-$1" 2>&1 || fail "$1: run.sh failed: $(cat "$scratch/out-$1")"
}
# expect NAME PASSWORD RUNTIME SAID APP_SAW [PLATFORM]: the run's words and what the application
# reached
expect() {
  local name="$1" said="$4" saw="$5"
  run "$name" "$2" "$3" "${6:-}"
  grep -qF -- "$said" "$scratch/out-$name" || fail "$name: run.sh did not say '$said': $(cat "$scratch/out-$name")"
  [ "$(cat "$scratch/saw-$name")" = "$saw" ] ||
    fail "$name: the application found $(tr '\n' ' ' <"$scratch/saw-$name"), not $(echo $saw); run.sh said: $(cat "$scratch/out-$name")"
  if [ "$(sed -n 2p <<<"$saw")" = "bus=yes" ] && grep -q "no session bus" "$scratch/out-$name"; then
    fail "$name: run.sh said there was no session bus: $(cat "$scratch/out-$name")"
  fi
  local left
  left="$(marked)"
  [ -z "$left" ] || fail "$name: still running after the application ended: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
}

expect no-password "" "" "no session bus and no keyring password: API keys cannot be saved this run" \
  "display=set
bus=no
keyring=no"
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  expect password "pellix-test" "" "running under Xvfb" "display=set
bus=yes
keyring=yes"
fi
# A user bus in the runtime folder, as a systemd user session has, with no address set: the
# application runs on it.
runtime="$scratch/run"
mkdir -m 700 "$runtime"
user_bus="$(dbus-daemon --session --address="unix:path=$runtime/bus" --fork --print-pid)"
expect user-bus "" "$runtime" "running under Xvfb" "display=set
bus=yes
keyring=no"
# A platform that draws on no display needs no X server: none is started, the application runs
# as it is.
expect offscreen "" "" "running on the offscreen platform, with no display" "display=
bus=no
keyring=no" offscreen
if grep -q "Xvfb" "$scratch/out-offscreen"; then fail "offscreen: run.sh started Xvfb: $(cat "$scratch/out-offscreen")"; fi
