#!/bin/sh
# Runs a test binary against a PAM stack of its own: pam_wrapper reads the services from a fresh
# folder, over pam_matrix (a password file), pam_chatty (info and error lines, then success) and
# pam_permit (success without a word). The password is the test's, never an account's.
set -eu
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
wrapper=/usr/lib/x86_64-linux-gnu/pam_wrapper
modules=/usr/lib/x86_64-linux-gnu/security
user="$(id -un)"
printf '%s:pellix-test-secret:pellix-matrix\n' "$user" > "$dir/passdb"
mkdir "$dir/services"
printf 'auth required %s/pam_matrix.so passdb=%s\naccount required %s/pam_matrix.so passdb=%s\n' \
  "$wrapper" "$dir/passdb" "$wrapper" "$dir/passdb" > "$dir/services/pellix-matrix"
printf 'auth required %s/pam_chatty.so num_lines=1 info error\naccount required %s/pam_permit.so\n' \
  "$wrapper" "$modules" > "$dir/services/pellix-chatty"
printf 'auth required %s/pam_permit.so\naccount required %s/pam_permit.so\n' "$modules" "$modules" \
  > "$dir/services/pellix-permit"
printf 'auth required %s/pam_unix.so\naccount required %s/pam_unix.so\n' "$modules" "$modules" \
  > "$dir/services/pellix-unix"
# Under ASan the sanitizer's runtime must come first in the preload; what the test was given to
# preload stays after pam_wrapper.
preload="libpam_wrapper.so${LD_PRELOAD:+:$LD_PRELOAD}"
asan="$(ldd "$1" 2>/dev/null | awk '/libasan/ {print $3}')"
if [ -n "$asan" ]; then preload="$asan:$preload"; fi
LD_PRELOAD="$preload" PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$dir/services" PAM_WRAPPER_DISABLE_DEEPBIND=1 "$@"
