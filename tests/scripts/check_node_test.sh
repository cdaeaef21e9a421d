#!/usr/bin/env bash
# scripts/check-node against stand-in node programs of several versions.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

check() {  # expected-status node-version
  local want=$1 version=$2
  printf '#!/bin/sh\necho %s\n' "$version" >"$tmp/node"
  chmod +x "$tmp/node"
  local out status
  out=$(NODE="$tmp/node" bash "$repo/scripts/check-node" 2>&1)
  status=$?
  if [ "$want" = ok ] && [ $status -ne 0 ]; then
    echo "FAIL: $version refused: $out"; failures=$((failures + 1))
  elif [ "$want" = refused ]; then
    if [ $status -eq 0 ]; then
      echo "FAIL: $version accepted"; failures=$((failures + 1))
    elif [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ] || [[ $out != *"install Node.js 22 LTS"* ]]; then
      echo "FAIL: $version: not one line saying what to install: $out"; failures=$((failures + 1))
    fi
  fi
}

for v in v20.19.0 v20.20.2 v22.12.0 v22.21.1 v23.0.0 v24.11.0; do check ok "$v"; done
for v in v18.19.0 v20.18.3 v21.7.3 v22.11.0 v16.20.2 garbage; do check refused "$v"; done

# No node at all.
out=$(NODE="$tmp/no-such-node" bash "$repo/scripts/check-node" 2>&1) && { echo "FAIL: a missing node passed"; failures=$((failures + 1)); }
[[ $out == "scripts/setup: no Node.js found"* ]] || { echo "FAIL: missing node: $out"; failures=$((failures + 1)); }

# A fitting node without npm.
printf '#!/bin/sh\necho v22.12.0\n' >"$tmp/node"
out=$(NODE="$tmp/node" NPM="$tmp/no-such-npm" bash "$repo/scripts/check-node" 2>&1) && { echo "FAIL: a missing npm passed"; failures=$((failures + 1)); }
[[ $out == *"has no npm"* ]] || { echo "FAIL: missing npm: $out"; failures=$((failures + 1)); }

[ $failures -eq 0 ] && echo "all node checks passed"
exit $failures
