#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package, installs it with dpkg, runs the installed program and removes it.
# Needs root (dpkg); elsewhere it says so and stops without failing.
set -u
cd "$(dirname "$0")/.." || exit 1
source_dir=$(pwd)
build_dir=${PACKAGE_BUILD_DIR:-$source_dir/build-package}
log=$build_dir/package-test.log

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped (dpkg needs root)"
  exit 0
fi

passed=0
failed=0
check() {
  # check NAME COMMAND...: runs the command and counts the outcome.
  name=$1
  shift
  if "$@"; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}

finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# A build of its own without tests, so the package holds exactly what a user gets (the
# optimised build with debug information, which the package strips).
mkdir -p "$build_dir"
if ! cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLAMPWRIGHT_TESTS=OFF >"$log" 2>&1 ||
    ! cmake --build "$build_dir" >>"$log" 2>&1; then
  cat "$log"
  failed=1
  finish
fi
rm -f "$build_dir"/lampwright_*.deb
(cd "$build_dir" && cpack -G DEB >>"$log" 2>&1)
deb=$(ls "$build_dir"/lampwright_*.deb 2>/dev/null | head -n 1)
check "cpack builds the package" test -n "$deb"
[ -n "$deb" ] || { cat "$log"; finish; }

fields() { dpkg-deb --field "$deb" Package Version Maintainer Depends; }
fields
check "package name and version" sh -c \
  "dpkg-deb --field '$deb' Package | grep -qx lampwright &&
   dpkg-deb --field '$deb' Version | grep -qx '$(sed -n 's/^project(lampwright VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)'"
check "depends computed" sh -c "dpkg-deb --field '$deb' Depends | grep -q libc6"
check "manual pages packaged" sh -c "dpkg-deb --contents '$deb' | grep -q 'usr/share/man/man1/lampwright.1.gz'"

check "dpkg installs it" dpkg -i "$deb"
version=$(/usr/bin/lampwright --version </dev/null)
status=$?
check "installed lampwright --version" test "$status" -eq 0 -a "$version" = "$(printf 'Lampwright - Version 2.0\r')"
check "installed manual page found by man" sh -c "man -w lampwright | grep -q '^/usr/share/man/man1/lampwright.1.gz$'"
if dpkg-deb --contents "$deb" | grep -q 'usr/bin/lampwright-emu$'; then
  check "installed emulator present" test -x /usr/bin/lampwright-emu
fi

check "dpkg removes it" dpkg -r lampwright
check "nothing left behind" sh -c "! test -e /usr/bin/lampwright && ! test -e /usr/share/man/man1/lampwright.1.gz &&
   ! dpkg-query -W -f='\${Status}' lampwright 2>/dev/null | grep -q installed"
finish
