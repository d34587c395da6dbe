#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package with the README's recipe as written (which installs it), checks the
# package with lintian (any error or warning fails), builds it again from a copy of the sources
# elsewhere and compares the two files byte for byte, runs the installed programs and removes
# the package. Needs root (dpkg); elsewhere it says so and stops without failing.
set -u
cd "$(dirname "$0")/.." || exit 1
. tests/recipe.sh
lampwright_test_setup

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped (dpkg needs root)"
  exit 0
fi

finish() {
  dpkg -r lampwright >/dev/null 2>&1
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

recipe=$work/recipe.sh
check "the README has the package recipe" lampwright_recipe "Debian package" "$recipe"
# The recipe's own directory, started afresh as on a new clone.
rm -rf build-deb
if sh -eu "$recipe" >"$work/log" 2>&1; then
  check "the recipe builds and installs the package" true
else
  cat "$work/log"
  check "the recipe builds and installs the package" false
  finish
fi
deb=$(ls build-deb/lampwright_*.deb)
dpkg-deb --field "$deb" Package Version Maintainer Depends

check "package name and version" sh -c \
  "dpkg-deb --field '$deb' Package | grep -qx lampwright &&
   dpkg-deb --field '$deb' Version | grep -qx '$version'"
check "a real maintainer" sh -c \
  "dpkg-deb --field '$deb' Maintainer | grep -qx 'The Lampwright developers <[^@ ]*@lampwright.org>'"
check "depends computed, the shared C++ runtime among them" sh -c \
  "dpkg-deb --field '$deb' Depends | grep -q 'libc6.*libstdc++6'"
contents=$work/contents
dpkg-deb --contents "$deb" | awk '{ print $NF }' >"$contents"
missing=""
for file in usr/bin/lampwright usr/bin/lampwright-emu usr/share/man/man1/lampwright.1.gz \
    usr/share/man/man1/lampwright-emu.1.gz usr/share/doc/lampwright/copyright \
    usr/share/doc/lampwright/changelog.gz usr/share/doc/lampwright/README.md \
    usr/share/doc/lampwright/examples/evening.txt usr/share/doc/lampwright/examples/lampwright@.service; do
  grep -qx "\./$file" "$contents" || missing="$missing $file"
done
check "every file packaged${missing:+ (missing:$missing)}" test -z "$missing"
check "the changelog's latest entry is this version" sh -c \
  "gzip -dc /usr/share/doc/lampwright/changelog.gz | head -n 1 | grep -q '^lampwright ($version) '"

echo "lintian:"
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$work/lintian" 2>&1
status=$?
sed 's/^/  /' "$work/lintian"
check "lintian reports no error and no warning" test "$status" -eq 0

# The same sources in another directory, built again: the same bytes.
lampwright_fresh_copy "$work/again"
grep -v '^sudo ' "$recipe" >"$work/build-only.sh"
if (cd "$work/again" && sh -eu "$work/build-only.sh") >"$work/again.log" 2>&1; then
  check "two builds give the same package" cmp "$deb" "$work/again/$deb"
else
  cat "$work/again.log"
  check "the second build" false
fi

installed=$(/usr/bin/lampwright --version </dev/null)
status=$?
check "installed lampwright --version" \
  test "$status" -eq 0 -a "$installed" = "$(printf 'Lampwright - Version %s\r' "$version")"
check "installed manual page found by man" sh -c "man -w lampwright | grep -q '^/usr/share/man/man1/lampwright.1.gz$'"
check "the manual names the packaged examples" sh -c \
  "gzip -dc /usr/share/man/man1/lampwright.1.gz | grep -q '^\\.I /usr/share/doc/lampwright/examples/\$'"
check "installed emulator --version" \
  test "$(/usr/bin/lampwright-emu --version </dev/null)" = "Lampwright emulator - Version $version"

check "dpkg removes it" dpkg -r lampwright
check "nothing left behind" sh -c "! test -e /usr/bin/lampwright && ! test -e /usr/share/man/man1/lampwright.1.gz &&
   ! test -e /usr/share/doc/lampwright &&
   ! dpkg-query -W -f='\${Status}' lampwright 2>/dev/null | grep -q installed"
finish
