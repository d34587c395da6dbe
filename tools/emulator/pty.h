// SPDX-License-Identifier: MIT
// The pseudo-terminal that stands for the interface's serial port.
#pragma once

#include <string>

// The master side the emulator talks through, and the slave it keeps open between runs.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;  // the slave's device path
};

// Creates a raw pseudo-terminal with a non-blocking master; false with `error` on failure.
bool openPty(Pty& pty, std::string& error);

// Closes both sides, so a program on the slave sees the device go away.
void closePty(Pty& pty);
