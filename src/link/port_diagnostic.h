// SPDX-License-Identifier: MIT
// Standard-error diagnostics for a serial device that cannot be opened or set up.
#pragma once

#include <string>

// A failed open of `path` with the system's `error`: its reason and, where one helps, a hint.
// Leaves errno as it was.
void diagnosePortOpen(const std::string& path, int error);

// `path` opened but is no terminal device. Leaves errno as it was.
void diagnoseNotSerialPort(const std::string& path);

// The line settings of `path` could not be read or made, with the system's `error`. Leaves
// errno as it was.
void diagnosePortSetup(const std::string& path, int error);

// What went wrong on an open line.
enum class LineTrouble {
  Gone,       // a read or write failed, or the device hung up
  Stalled,    // the device would take no byte
  LineError,  // an overrun, a framing error or a break on a received byte
  LostByte,   // a byte arrived while the receive buffer was full
};

// The line fault `trouble` on the device at `path`. Leaves errno as it was.
void diagnoseLineFault(const char* path, LineTrouble trouble);

// The request journal at `path` cannot be kept (`notAFile`, or the system's `error`): the run
// goes on without it. Leaves errno as it was.
void diagnoseJournal(const char* path, bool notAFile, int error);
