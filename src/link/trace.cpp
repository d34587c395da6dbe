// SPDX-License-Identifier: MIT
// The line trace: one line per byte, milliseconds since the start, each line one write.
#include "link/trace.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "control/wait.h"

namespace {

struct Trace {
  int fd = -1;  // where the trace goes; -1: off
  Nanos start = 0;
};

Trace trace;

constexpr char kPrefix[] = "lampwright: trace ";

// Writes the line `text` (its line feed included) with one write, so that it never mixes
// with other lines; a full or closed sink loses the line, never the run.
void writeLine(const char* text, size_t size) {
  const int saved = errno;
  while (size > 0) {
    ssize_t n = ::write(trace.fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text += n;
    size -= static_cast<size_t>(n);
  }
  errno = saved;
}

// "lampwright: trace    41.2 ms " for now into `text`; its length. Integer formats only, so
// that nothing is allocated.
int stamp(char* text, size_t size) {
  const long long tenths = (steadyNow() - trace.start) / 100'000;
  return std::snprintf(text, size, "%s%7lld.%lld ms ", kPrefix, tenths / 10, tenths % 10);
}

constexpr char kHex[] = "0123456789ABCDEF";

// Traces one byte: `what` then the byte in hex, then `tail`. No allocation: the line is built
// in a fixed buffer.
void traceByte(const char* what, uint8_t value, const char* tail) {
  char text[160];
  int n = stamp(text, sizeof text);
  if (n < 0) return;
  size_t at = static_cast<size_t>(n);
  for (const char* c = what; *c != '\0' && at < sizeof text - 4; ++c) text[at++] = *c;
  text[at++] = kHex[value >> 4];
  text[at++] = kHex[value & 0x0F];
  for (const char* c = tail; *c != '\0' && at < sizeof text - 1; ++c) text[at++] = *c;
  text[at++] = '\n';
  writeLine(text, at);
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

void startTrace(int fd) {
  trace.fd = fd;
  trace.start = steadyNow();
}

bool traceOn() {
  return trace.fd >= 0;
}

void traceLineSettings(const std::string& path, int fd) {
  if (trace.fd < 0) return;
  const int saved = errno;
  char head[64];
  const int n = stamp(head, sizeof head);
  std::string text(head, n > 0 ? static_cast<size_t>(n) : 0);
  text += "open " + path + ": ";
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
  text += '\n';
  writeLine(text.data(), text.size());
  errno = saved;
}

void traceSent(uint8_t value) {
  if (trace.fd < 0) return;
  traceByte("sent     ", value, "");
}

void traceReceived(uint8_t value, bool early) {
  if (trace.fd < 0) return;
  traceByte("received ", value, early ? " early: before its request was complete" : "");
}

void traceNote(const char* note) {
  if (trace.fd < 0) return;
  char text[200];
  int n = stamp(text, sizeof text);
  if (n < 0) return;
  const int m = std::snprintf(text + n, sizeof text - n, "%s\n", note);
  if (m > 0) writeLine(text, std::min(sizeof text - 1, static_cast<size_t>(n + m)));
}
