// SPDX-License-Identifier: MIT
// The port under the serial line: a table of functions, the real tty or an in-process stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/wait.h"

// What readBytes and writeByte report besides a count.
inline constexpr long kPortGone = -1;  // the device went away (read error, hang-up)

// The operations the serial line needs from a port. Every wait sleeps; none spins.
struct PortBackend {
  void* context = nullptr;
  // Now, on the port's steady clock (nanoseconds).
  Nanos (*now)(void* context) = nullptr;
  // Sleeps until input is waiting (or the device is gone) or `deadline` passes.
  WaitResult (*waitInput)(void* context, Nanos deadline) = nullptr;
  // Sleeps until `deadline` without looking at the input.
  WaitResult (*sleepUntil)(void* context, Nanos deadline) = nullptr;
  // Moves up to `size` waiting bytes into `buffer`: their count, 0 for none, or kPortGone.
  long (*readBytes)(void* context, uint8_t* buffer, size_t size) = nullptr;
  // Writes one byte: 1 when the port took it, 0 when its output is full, or kPortGone.
  long (*writeByte)(void* context, uint8_t value) = nullptr;
  // Sleeps until the port can take a byte or `deadline` passes.
  WaitResult (*waitOutput)(void* context, Nanos deadline) = nullptr;
  // Overruns, framing errors and breaks counted since the port was opened.
  long (*lineErrors)(void* context) = nullptr;
  // Waits (bounded) until the written bytes have left the line, then one byte time more.
  void (*drain)(void* context) = nullptr;
  // Drops DTR and RTS, restores the saved settings, releases the port.
  void (*close)(void* context) = nullptr;
};

// Makes openSerialLine use `port` instead of the real device; nullptr selects the device again.
void useInProcessPort(const PortBackend* port);
