#!/usr/bin/env bash
# The window program and scripts/start-window as root and as a normal user:
# as root without the sandbox choice the program ends with one line naming
# the choice and the safer way; start-window makes that choice as root and
# says so; as a normal user neither says anything. No display is given, so a
# start that gets past these checks ends at once for want of one.
set -uo pipefail
program=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
chmod 0777 "$tmp"
trap 'rm -rf "$tmp"' EXIT
ulimit -c 0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

root_line="quorvane: started as root, where the web engine's sandbox cannot run: start it as a normal user (the safer way), or set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without the sandbox."
script_line="scripts/run: running as root, where the web engine's sandbox cannot run, so the window starts without it (QTWEBENGINE_DISABLE_SANDBOX=1); run as a normal user to keep it."
engine_text="Running as root without --no-sandbox"

# Runs the rest with a fresh home in $tmp/$1 and no display (Qt's platform
# is $platform, xcb unless set); output in $out, status in $status.
start() {
  local home=$tmp/$1
  shift
  mkdir -p "$home" && chmod 0777 "$home"
  out=$(cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY -u QTWEBENGINE_DISABLE_SANDBOX -u QTWEBENGINE_CHROMIUM_FLAGS \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM="${platform:-xcb}" timeout 120 "$@" 2>&1)
  status=$?
}

# Prints what the window program would be given.
printf '#!/bin/sh\necho "sandbox=${QTWEBENGINE_DISABLE_SANDBOX-unset} args=$*"\n' >"$tmp/stand-in"
chmod 0755 "$tmp/stand-in"

# As a normal user (the command after the name makes the start one): no
# line, and no choice made for the program.
check_normal_user() {
  start "$1-plain" "${@:2}" "$program"
  [[ $out != *"$root_line"* ]] || fail "as a normal user ($1) the program refused: $out"
  start "$1-stand-in" "${@:2}" bash "$repo/scripts/start-window" "$tmp/stand-in" a
  [ "$out" = "sandbox=unset args=a" ] || fail "start-window as a normal user ($1): $out"
}

if [ "$(id -u)" -ne 0 ]; then
  check_normal_user "uid $(id -u)" env
  echo "not root: only the normal user's side is checked"
else
  # A platform that needs no display: the engine would start, and say its own text.
  platform=offscreen start root-plain "$program"
  [ $status -ne 0 ] || fail "as root without the choice the program ended with 0"
  [ "$out" = "$root_line" ] || fail "as root without the choice, not the one line: $out"
  [[ $out != *"$engine_text"* ]] || fail "the engine's own text showed"

  for choice in QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_DISABLE_SANDBOX= QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox; do
    start "root-$choice" env "$choice" "$program"
    [[ $out != *"$root_line"* ]] || fail "as root with $choice the program still refused: $out"
    [[ $out != *"$engine_text"* ]] || fail "as root with $choice the engine refused: $out"
  done

  start root-script bash "$repo/scripts/start-window" "$program"
  [ "$(printf '%s\n' "$out" | head -n 1)" = "$script_line" ] ||
    fail "start-window as root did not say first that the sandbox is off: $out"
  [[ $out != *"$root_line"* && $out != *"$engine_text"* ]] || fail "start-window as root did not choose for the program: $out"

  # The choice reaches the program, and the arguments pass unchanged.
  start root-stand-in bash "$repo/scripts/start-window" "$tmp/stand-in" "quorvane://x y" --z
  [ "$(printf '%s\n' "$out" | tail -n 1)" = "sandbox=1 args=quorvane://x y --z" ] || fail "start-window as root: $out"
  start root-own-choice env QTWEBENGINE_DISABLE_SANDBOX=0 bash "$repo/scripts/start-window" "$tmp/stand-in"
  [ "$out" = "sandbox=0 args=" ] || fail "start-window as root with the user's own choice: $out"

  if command -v setpriv >/dev/null; then
    check_normal_user nobody setpriv --reuid=65534 --regid=65534 --clear-groups
  else
    fail "setpriv is missing: the normal user's side went unchecked"
  fi
fi

[ $failures -eq 0 ] && echo "all root start checks passed"
exit $failures
