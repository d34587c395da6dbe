# SPDX-License-Identifier: MIT
# Sourced by the recipe tests: the README's recipes as scripts, and fresh copies of the sources.

# Writes to $2 the shell lines of the README's fenced block that follows the marker
# "<!-- recipe: $1", exactly as a reader would copy them. sudo runs the command as it is: the
# tests run as root, and an install meant for a staging directory must keep DESTDIR.
lampwright_recipe() {
  printf 'sudo() { "$@"; }\n' >"$2"
  awk -v marker="<!-- recipe: $1" '
    index($0, marker) == 1 { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' README.md >>"$2"
  grep -q . "$2" && [ "$(wc -l <"$2")" -gt 1 ]
}

# Copies the sources, without any build directory, to $1: what a fresh clone holds.
lampwright_fresh_copy() {
  mkdir -p "$1" && tar --exclude='./build*' -cf - . | tar -xf - -C "$1"
}

# The project version as CMakeLists.txt writes it.
lampwright_version() {
  sed -n 's/^project(lampwright VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

# check NAME COMMAND...: runs the command and counts the outcome in $passed or $failed.
check() {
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

# Sets up a recipe test: a work directory removed at exit ($work), the project version
# ($version) and the counts that check keeps ($passed, $failed).
lampwright_test_setup() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  version=$(lampwright_version)
  passed=0
  failed=0
}

# True when the MQTT bridge's three libraries are installed, so that a build must have built it.
lampwright_bridge_expected() {
  [ -e /usr/include/mosquitto.h ] && [ -e /usr/include/nlohmann/json.hpp ] &&
    [ -e /usr/include/toml++/toml.h ]
}
