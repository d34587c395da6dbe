// SPDX-License-Identifier: MIT
// The line trace on standard error: one line per byte, milliseconds since the start.
#include "link/trace.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>

#include "control/diagnostic.h"
#include "control/wait.h"

namespace {

struct Trace {
  bool on = false;
  Nanos start = 0;
};

Trace trace;

// "   41.2 ms " for now.
std::string stamp() {
  char text[32];
  std::snprintf(text, sizeof text, "%9.1f ms ",
                static_cast<double>(steadyNow() - trace.start) / 1e6);
  return text;
}

std::string hexByte(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// The speed of a termios speed code, in bit/s, or 0 for one this table lacks.
long bitsPerSecond(speed_t code) {
  switch (code) {
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B115200:
      return 115200;
    default:
      return 0;
  }
}

// "600 bit/s 8N1, no flow control" from the settings the device took.
std::string describeSettings(const termios& line) {
  std::string text = std::to_string(bitsPerSecond(cfgetospeed(&line))) + " bit/s ";
  switch (line.c_cflag & CSIZE) {
    case CS5:
      text += '5';
      break;
    case CS6:
      text += '6';
      break;
    case CS7:
      text += '7';
      break;
    default:
      text += '8';
      break;
  }
  text += (line.c_cflag & PARENB) ? ((line.c_cflag & PARODD) ? 'O' : 'E') : 'N';
  text += (line.c_cflag & CSTOPB) ? '2' : '1';
  const bool hardware = (line.c_cflag & CRTSCTS) != 0;
  const bool software = (line.c_iflag & (IXON | IXOFF)) != 0;
  text += hardware || software ? ", flow control" : ", no flow control";
  if (hardware) text += " RTS/CTS";
  if (software) text += " XON/XOFF";
  return text;
}

}  // namespace

void startTrace() {
  trace.on = true;
  trace.start = steadyNow();
}

bool traceOn() {
  return trace.on;
}

void traceLineSettings(const std::string& path, int fd) {
  if (!trace.on) return;
  const int saved = errno;
  std::string text = stamp() + "open " + path + ": ";
  termios line{};
  text += tcgetattr(fd, &line) == 0 ? describeSettings(line) : std::string("settings unknown");
  int lines = 0;
  // A pseudo-terminal has no modem lines to report.
  if (ioctl(fd, TIOCMGET, &lines) == 0) {
    text += (lines & TIOCM_DTR) ? ", DTR on" : ", DTR off";
    text += (lines & TIOCM_RTS) ? ", RTS on" : ", RTS off";
  } else {
    text += ", no modem lines";
  }
  printDiagnostic("trace " + text);
  errno = saved;
}

void traceSent(uint8_t value) {
  if (!trace.on) return;
  const int saved = errno;
  printDiagnostic("trace " + stamp() + "sent     " + hexByte(value));
  errno = saved;
}

void traceReceived(uint8_t value, bool early) {
  if (!trace.on) return;
  const int saved = errno;
  printDiagnostic("trace " + stamp() + "received " + hexByte(value) +
                  (early ? " early: before its request was complete" : ""));
  errno = saved;
}
