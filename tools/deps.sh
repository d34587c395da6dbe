# SPDX-License-Identifier: MIT
# Checks the build tools and libraries; installs missing Debian packages when run as root.
# Sourced by the scripts in tools/ and by .ci/run.

# GoogleTest, for the scripts that build the tests: lampwright_deps "$lampwright_gtest".
lampwright_gtest=/usr/include/gtest/gtest.h=libgtest-dev

lampwright_need() {
  # $1: a command or header to look for, $2: the Debian package that provides it
  case "$1" in
    /*) [ -e "$1" ] && return 0 ;;
    *) command -v "$1" >/dev/null 2>&1 && return 0 ;;
  esac
  lampwright_missing="$lampwright_missing $2"
}

lampwright_deps() {
  lampwright_missing=""
  lampwright_need cmake cmake
  lampwright_need g++ g++
  lampwright_need make make
  for extra in "$@"; do lampwright_need "${extra%%=*}" "${extra#*=}"; done
  [ -z "$lampwright_missing" ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing:$lampwright_missing"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $lampwright_missing
  else
    echo "Missing build dependencies. Install them with:"
    echo "  sudo apt-get install$lampwright_missing"
    exit 2
  fi
}

# Configures and builds into $1 with any further cmake arguments, as many compilers at once as
# LAMPWRIGHT_BUILD_JOBS says (default: one per processor).
lampwright_build() {
  dir="$1"
  shift
  generator=""
  command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
  [ -f "$dir/CMakeCache.txt" ] && generator=""
  cmake -S . -B "$dir" $generator "$@" >/dev/null
  cmake --build "$dir" -j"${LAMPWRIGHT_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"
}
