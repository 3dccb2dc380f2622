#!/usr/bin/env bash
# The Debian package of this build, as scripts/package makes it of a Release build, checked by
# lintian: an error or a warning fails the test (lintian's information tags are only shown).
# Skips (77) where lintian is missing.
#   lintian_test.sh <build folder>
set -euo pipefail

if ! command -v lintian >/dev/null; then
  echo "lintian_test: no lintian here (scripts/setup --tests installs it)"
  exit 77
fi
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
packages=("$work"/tremolynx_*.deb)
lintian --fail-on error,warning --display-info "${packages[@]}"
