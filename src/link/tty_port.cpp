// SPDX-License-Identifier: MIT
// The real serial device: exclusive use, raw 600 bit/s 8N1, modem lines and line-error counts.
#include "link/tty_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "control/fault.h"
#include "link/port_diagnostic.h"
#include "link/trace.h"
#include "link/wire.h"

namespace {

struct TtyPort {
  int fd = -1;
  termios saved{};
  long errorBaseline = 0;
};

TtyPort tty;

constexpr Nanos kLockRetry = 25'000'000;
constexpr Nanos kDrainBound = 1'000'000'000;
constexpr Nanos kDrainStep = 5'000'000;

// A sleep that no signal shortens: the close must finish even after a stop was asked for.
void sleepPlainly(Nanos duration) {
  timespec left{static_cast<time_t>(duration / 1'000'000'000),
                static_cast<long>(duration % 1'000'000'000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long countLineErrors(int fd) {
  serial_icounter_struct counts{};
  // A pseudo-terminal keeps no such counters and refuses the request; it then has no errors.
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return 0;
  return static_cast<long>(counts.frame) + counts.overrun + counts.brk + counts.buf_overrun;
}

Nanos ttyNow(void*) {
  return steadyNow();
}

WaitResult ttyWaitInput(void*, Nanos deadline) {
  return waitFd(tty.fd, deadline);
}

WaitResult ttySleepUntil(void*, Nanos deadline) {
  return sleepUntil(deadline) ? WaitResult::Timeout : WaitResult::Stopped;
}

long ttyRead(void*, uint8_t* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(tty.fd, buffer, size);
    if (n > 0) return static_cast<long>(n);
    // With VMIN 1 and O_NONBLOCK an empty input gives EAGAIN; 0 is a hang-up.
    if (n == 0) return kPortGone;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return kPortGone;
  }
}

long ttyWrite(void*, uint8_t value) {
  for (;;) {
    ssize_t n = ::write(tty.fd, &value, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return kPortGone;
  }
}

WaitResult ttyWaitOutput(void*, Nanos deadline) {
  return waitFdEvents(tty.fd, POLLOUT, deadline);
}

long ttyLineErrors(void*) {
  return countLineErrors(tty.fd) - tty.errorBaseline;
}

void ttyDrain(void*) {
  // Bytes leave one at a time, paced well apart, so the queue is short; the bound keeps a
  // wedged adapter from holding the close.
  const Nanos giveUp = steadyNow() + kDrainBound;
  int queued = 0;
  while (ioctl(tty.fd, TIOCOUTQ, &queued) == 0 && queued > 0 && steadyNow() < giveUp) {
    sleepPlainly(kDrainStep);
  }
  // The last byte leaves the wire a byte time after the driver's queue is empty.
  sleepPlainly(kByteTime);
}

void ttyClose(void*) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(tty.fd, TIOCMBIC, &lines);
  tcsetattr(tty.fd, TCSANOW, &tty.saved);
  flock(tty.fd, LOCK_UN);
  ::close(tty.fd);
  tty = TtyPort{};
}

// Waits, sleeping, until no other run holds the device; false when the program ends.
bool lockExclusively(int fd) {
  const Nanos giveUp = steadyNow() + kPortLockPatience;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return faultReport(Fault::DeviceUnavailable);
    if (steadyNow() >= giveUp) return faultReport(Fault::DeviceUnavailable);
    if (!sleepFor(kLockRetry)) return false;
  }
}

bool setUpLine(int fd) {
  termios line = tty.saved;
  cfmakeraw(&line);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  line.c_cflag |= CS8 | CLOCAL | CREAD;
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1 makes an empty non-blocking read say EAGAIN, so that a read of 0 means a hang-up.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B600);
  cfsetospeed(&line, B600);
  return tcsetattr(fd, TCSANOW, &line) == 0;
}

}  // namespace

bool openTtyPort(PortBackend& port, const std::string& path) {
  // O_NONBLOCK: the open must not wait for carrier detect, and no read or write may block.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    diagnosePortOpen(path, errno);
    // Not being in the group that owns the serial ports is the usual trouble: say so.
    bool refused = errno == EACCES || errno == EPERM;
    return faultReport(refused ? Fault::PermissionDenied : Fault::DeviceUnavailable);
  }
  if (!isatty(fd)) {
    diagnoseNotSerialPort(path);
    ::close(fd);
    return faultReport(Fault::DeviceUnavailable);
  }
  // The lock comes before any setting or flush, so a run that waits here leaves the line of
  // the run that holds it untouched.
  if (!lockExclusively(fd)) {
    ::close(fd);
    return false;
  }
  if (tcgetattr(fd, &tty.saved) != 0 || !setUpLine(fd)) {
    diagnosePortSetup(path, errno);
    ::close(fd);
    return faultReport(Fault::DeviceUnavailable);
  }
  tcflush(fd, TCIFLUSH);
  // The interface's connector carries only data in, data out and signal ground; DTR and RTS
  // are raised because the line settings call for them, and cables or adapters may use them.
  // A pseudo-terminal has no modem lines: not a fault.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  traceLineSettings(path, fd);
  tty.fd = fd;
  tty.errorBaseline = countLineErrors(fd);
  port = PortBackend{};
  port.now = ttyNow;
  port.waitInput = ttyWaitInput;
  port.sleepUntil = ttySleepUntil;
  port.readBytes = ttyRead;
  port.writeByte = ttyWrite;
  port.waitOutput = ttyWaitOutput;
  port.lineErrors = ttyLineErrors;
  port.drain = ttyDrain;
  port.close = ttyClose;
  return true;
}
