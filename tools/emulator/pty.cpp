// SPDX-License-Identifier: MIT
// Pseudo-terminal creation: master non-blocking, slave raw and held open.
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool openPty(Pty& pty, std::string& error) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = ptsname(pty.master);
  if (name == nullptr) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  pty.path = name;
  // Holding the slave open keeps the master from seeing a hang-up whenever a run closes it.
  pty.slave = open(name, O_RDWR | O_NOCTTY);
  if (pty.slave < 0) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    return false;
  }
  termios raw{};
  tcgetattr(pty.slave, &raw);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B600);
  cfsetospeed(&raw, B600);
  raw.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(pty.slave, TCSANOW, &raw) != 0) {
    error = std::string("cannot set the pseudo-terminal raw: ") + std::strerror(errno);
    return false;
  }
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return true;
}

void closePty(Pty& pty) {
  if (pty.slave >= 0) close(pty.slave);
  if (pty.master >= 0) close(pty.master);
  pty.slave = pty.master = -1;
}
