// SPDX-License-Identifier: MIT
// The line trace: one line per byte, milliseconds since the start, one write() per line.
#include "link/trace.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

// Long enough for the longest device path a trace line names; a longer one is cut.
constexpr size_t kTraceLineSize = 512;

// Appends to a fixed buffer; what does not fit is cut.
struct TraceLine {
  char text[kTraceLineSize];
  size_t length = 0;

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length >= sizeof text - 1) return;
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(text + length, sizeof text - length, format, arguments);
    va_end(arguments);
    if (n > 0) length = std::min(length + static_cast<size_t>(n), sizeof text - 1);
  }
};

// "lampwright: trace    41.2 ms " for now: the start of every trace line. Integer formats
// only, so that nothing is allocated while a request goes out.
void begin(TraceLine& line, const Trace& trace) {
  const long long tenths = std::max<long long>(0, (steadyNow() - trace.start) / 100'000);
  line.add("lampwright: trace %7lld.%lld ms ", tenths / 10, tenths % 10);
}

// Ends the line and writes it whole; a full or closed descriptor loses it, never the run.
void emit(TraceLine& line, const Trace& trace) {
  if (line.length >= sizeof line.text - 1) line.length = sizeof line.text - 2;
  line.text[line.length++] = '\n';
  const int saved = errno;
  size_t done = 0;
  while (done < line.length) {
    const ssize_t n = ::write(trace.fd, line.text + done, line.length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  errno = saved;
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
void describeSettings(TraceLine& text, const termios& line) {
  char size = '8';
  switch (line.c_cflag & CSIZE) {
    case CS5:
      size = '5';
      break;
    case CS6:
      size = '6';
      break;
    case CS7:
      size = '7';
      break;
    default:
      break;
  }
  const char parity = (line.c_cflag & PARENB) ? ((line.c_cflag & PARODD) ? 'O' : 'E') : 'N';
  const char stops = (line.c_cflag & CSTOPB) ? '2' : '1';
  text.add("%ld bit/s %c%c%c", bitsPerSecond(cfgetospeed(&line)), size, parity, stops);
  const bool hardware = (line.c_cflag & CRTSCTS) != 0;
  const bool software = (line.c_iflag & (IXON | IXOFF)) != 0;
  text.add("%s", hardware || software ? ", flow control" : ", no flow control");
  if (hardware) text.add(" RTS/CTS");
  if (software) text.add(" XON/XOFF");
}

}  // namespace

void traceLineSettings(const Trace& trace, std::string_view path, int deviceFd) {
  if (trace.fd < 0) return;
  const int saved = errno;
  TraceLine text;
  begin(text, trace);
  text.add("open %.*s: ", static_cast<int>(path.size()), path.data());
  termios line{};
  if (tcgetattr(deviceFd, &line) == 0) {
    describeSettings(text, line);
  } else {
    text.add("settings unknown");
  }
  int lines = 0;
  // A pseudo-terminal has no modem lines to report.
  if (ioctl(deviceFd, TIOCMGET, &lines) == 0) {
    text.add("%s", (lines & TIOCM_DTR) ? ", DTR on" : ", DTR off");
    text.add("%s", (lines & TIOCM_RTS) ? ", RTS on" : ", RTS off");
  } else {
    text.add(", no modem lines");
  }
  emit(text, trace);
  errno = saved;
}

void traceSent(const Trace& trace, uint8_t value) {
  if (trace.fd < 0) return;
  TraceLine text;
  begin(text, trace);
  text.add("sent     %02X", value);
  emit(text, trace);
}

void traceReceived(const Trace& trace, uint8_t value, bool early) {
  if (trace.fd < 0) return;
  TraceLine text;
  begin(text, trace);
  text.add("received %02X%s", value, early ? " early: before its request was complete" : "");
  emit(text, trace);
}

void traceNote(const Trace& trace, const char* note) {
  if (trace.fd < 0) return;
  TraceLine text;
  begin(text, trace);
  text.add("%s", note);
  emit(text, trace);
}
