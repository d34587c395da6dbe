// SPDX-License-Identifier: MIT
// Diagnostics for the serial device: the path, the system's reason and what to do about it.
#include "link/port_diagnostic.h"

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
  const int saved = errno;
  // A terminal another program has claimed with TIOCEXCL refuses every further open so.
  if (error == EBUSY) {
    printDiagnostic(path + " is held by another program (TIOCEXCL)");
  } else {
    printDiagnostic(path + ": " + std::strerror(error) + hintFor(error));
  }
  errno = saved;
}

void diagnoseNotSerialPort(const std::string& path) {
  const int saved = errno;
  printDiagnostic(path + " is not a serial port");
  errno = saved;
}

void diagnosePortSetup(const std::string& path, int error) {
  const int saved = errno;
  printDiagnostic(path + ": cannot set up the line: " + std::strerror(error));
  errno = saved;
}

void diagnoseLineFault(const char* path, LineTrouble trouble) {
  const int saved = errno;
  std::string_view what;
  switch (trouble) {
    case LineTrouble::Gone:
      what = ": the device went away (unplugged?)";
      break;
    case LineTrouble::Stalled:
      what = ": the device took no byte for 10 seconds";
      break;
    case LineTrouble::LineError:
      what = ": a received byte was damaged (overrun, framing error or break)";
      break;
    case LineTrouble::LostByte:
      what = ": a received byte was lost (the receive buffer was full)";
      break;
  }
  // Built without the heap: the fault may be memory itself.
  printDiagnostic(what, path);
  errno = saved;
}

void diagnoseJournal(const char* path, bool notAFile, int error) {
  const int saved = errno;
  std::string text = path;
  text += notAFile ? ": not a regular file" : std::string(": ") + std::strerror(error);
  text +=
      "; no request journal is kept, so a run killed mid-command may leave half a command"
      " that the next run's lead-in completes";
  printDiagnostic(text);
  errno = saved;
}
