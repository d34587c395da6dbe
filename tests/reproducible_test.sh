#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the same sources twice, plainly (no flags of our own, the default build type), from
# two copies at different paths with build directories outside them, and checks that the
# programs are the same bytes and hold neither path.
set -u
cd "$(dirname "$0")/.." || exit 1
. tests/recipe.sh
lampwright_test_setup

for side in one second-place; do
  lampwright_fresh_copy "$work/$side/lampwright-src"
  if ! (cmake -S "$work/$side/lampwright-src" -B "$work/$side-build" -DLAMPWRIGHT_TESTS=OFF &&
        cmake --build "$work/$side-build" --parallel) >"$work/$side.log" 2>&1; then
    cat "$work/$side.log"
    check "$side: the plain build" false
  fi
done
for program in lampwright lampwright-emu lampwright-mqtt; do
  # The bridge is built only where its libraries are.
  [ "$program" != lampwright-mqtt ] || [ -e "$work/one-build/$program" ] || continue
  check "$program: the same bytes from both places" \
    cmp "$work/one-build/$program" "$work/second-place-build/$program"
  check "$program: no builder path in it" sh -c \
    "! grep -a -q -e '$work' '$work/one-build/$program' '$work/second-place-build/$program'"
done

echo "reproducible: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
