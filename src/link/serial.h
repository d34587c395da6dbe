// SPDX-License-Identifier: MIT
// The serial line to the interface: open, paced sending, bounded receiving, close.
#pragma once

#include <cstdint>
#include <string>

#include "control/wait.h"
#include "link/wire.h"

// receiveByte: no byte came within the time allowed.
inline constexpr int kReceiveTimedOut = -1;
// receiveByte: the program ends (a fault report or a stop signal); run.end says how.
inline constexpr int kReceiveEnded = -2;

// Opens the line to the device `path`; false when the program ends.
[[nodiscard]] bool openSerialLine(const std::string& path);

// Whether the line is open.
bool serialLineOpen();

// Waits the pacing time, then hands `value` to the port; false when the program ends.
[[nodiscard]] bool sendByte(int value);

// The next received byte 0-255, kReceiveTimedOut after `timeout`, or kReceiveEnded.
int receiveByte(Nanos timeout);

// Sleeps `duration` on the line's clock while the line keeps receiving; false when the
// program ends.
[[nodiscard]] bool pauseOnLine(Nanos duration);

// Drops received bytes until none has come for `quiet`; false when the program ends.
[[nodiscard]] bool discardUntilQuiet(Nanos quiet);

// Drains the output, pauses a byte time, drops DTR and RTS, restores, unlocks and closes.
void closeSerialLine();

// Seconds on the line's steady clock, the clock that paces the bytes.
double timeOfDay();
