// SPDX-License-Identifier: MIT
// The process-wide record a signal handler reads and writes: the stop request and the serial
// device to restore when the process dies. Nothing else in the core is process-wide.
#pragma once

#include <signal.h>
#include <termios.h>

// What a signal handler may need, kept in one place; every field is safe to touch there.
struct SignalRecord {
  // The stop signal that arrived, 0 for none. Set by the handler, read by every wait.
  volatile sig_atomic_t stopSignal = 0;
  // The open serial device whose settings a crash handler restores, -1 for none.
  volatile sig_atomic_t restoreFd = -1;
  // The settings `restoreFd` had before the line was opened.
  termios restoreSettings{};
};

// The one signal record of the process.
extern SignalRecord signalRecord;
