#!/usr/bin/env bash
# The window program started where no display can be reached ends with one
# line saying so and status 1, not with the toolkit's abort (status 134, a
# core file, "Reinstalling the application may fix this problem").
set -uo pipefail
program=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ulimit -c 0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# As root the sandbox choice is made, so the start gets to the display.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)

# An X display number with no server behind it.
free_display=:1
while [ -e "/tmp/.X11-unix/X${free_display#:}" ] || [ -e "/tmp/.X${free_display#:}-lock" ]; do
  free_display=":$(( ${free_display#:} + 1 ))"
done

# name | environment (beyond no DISPLAY and no WAYLAND_DISPLAY) | what the line names
cases=(
  "no variables||neither DISPLAY nor WAYLAND_DISPLAY is set"
  "xcb named|QT_QPA_PLATFORM=xcb|DISPLAY is not set"
  "xcb with a wayland socket named|QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-none|DISPLAY is not set"
  "wayland named|QT_QPA_PLATFORM=wayland|WAYLAND_DISPLAY is not set"
  "a list of both|QT_QPA_PLATFORM=wayland;xcb|neither DISPLAY nor WAYLAND_DISPLAY is set"
  "a display no server answers|DISPLAY=$free_display|\"$free_display\" (DISPLAY) cannot be opened"
  "a display no server answers, xcb named|DISPLAY=$free_display QT_QPA_PLATFORM=xcb|cannot be opened"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name vars names <<<"$c"
  home=$tmp/home-${#name}-$RANDOM
  mkdir -p "$home"
  # shellcheck disable=SC2086
  out=$(cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${sandbox[@]}" \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" $vars timeout 120 "$program" 2>&1)
  status=$?
  [ $status -eq 1 ] || fail "$name: status $status, not 1: $out"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$name: not one line: $out"
  [[ $out == "quorvane: no display was found"* ]] || fail "$name: not the no-display line: $out"
  [[ $out == *"$names"* ]] || fail "$name: the line does not say \"$names\": $out"
  [[ $out != *Reinstalling* ]] || fail "$name: the toolkit's text showed: $out"
  # Nothing of the start beyond the check: no data folder was made.
  [ ! -e "$home/data" ] || fail "$name: the start went on past the check"
done

[ $failures -eq 0 ] && echo "all no-display start checks passed"
exit $failures
