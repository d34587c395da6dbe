// SPDX-License-Identifier: MIT
// Diagnostics for the serial device: the path, the system's reason and what to do about it.
#include "console/port_diagnostic.h"

#include <cerrno>
#include <cstring>

#include "control/diagnostic.h"

namespace {

// The hint that helps with `error`, or an empty text.
std::string hintFor(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return " (set LAMPWRIGHT_PORT or use --port)";
    case EACCES:
    case EPERM:
      return " (add yourself to the group that owns it, usually dialout)";
    default:
      return "";
  }
}

}  // namespace

void diagnosePortOpen(const std::string& path, int error) {
  // A terminal another program has claimed with TIOCEXCL refuses every further open so.
  if (error == EBUSY) {
    printDiagnostic(path + " is held by another program (TIOCEXCL)");
  } else {
    printDiagnostic(path + ": " + std::strerror(error) + hintFor(error));
  }
}

void diagnoseNotSerialPort(const std::string& path) {
  printDiagnostic(path + " is not a serial port");
}

void diagnosePortSetup(const std::string& path, int error) {
  printDiagnostic(path + ": cannot set up the line: " + std::strerror(error));
}
