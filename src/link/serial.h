// SPDX-License-Identifier: MIT
// The serial line to the interface: open, paced sending, bounded receiving, close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/wait.h"
#include "link/port.h"
#include "link/wire.h"

// receiveByte: no byte came within the time allowed.
inline constexpr int kReceiveTimedOut = -1;
// receiveByte: the program ends (a fault report or a stop signal); run.end says how.
inline constexpr int kReceiveEnded = -2;

// Opens, locks and sets up the serial device at `devicePath`; false when the program ends.
// `chooser` names what chose the device ("--port", "LAMPWRIGHT_PORT"; empty: the default).
[[nodiscard]] bool openSerialLine(std::string_view devicePath, std::string_view chooser = {});

// Opens the line on `port`, which the caller keeps alive until the line is closed.
void openSerialLine(Port& port);

// Whether the line is open.
bool serialLineOpen();

// Now, on the line's steady clock.
Nanos lineNow();

// Waits the pacing time, then hands `value` to the port; false when the program ends. Bytes
// that arrive meanwhile are taken in before the byte goes out, none after.
[[nodiscard]] bool sendByte(int value);

// The next received byte 0-255, kReceiveTimedOut after `timeout`, or kReceiveEnded.
int receiveByte(Nanos timeout);

// The next received byte 0-255, kReceiveTimedOut once the line clock reaches `deadline`, or
// kReceiveEnded. A byte already waiting is returned even after the deadline.
int receiveByteBy(Nanos deadline);

// Drops the bytes waiting in the receive buffer, without looking for more; their count. A
// lost byte or a line error stays recorded for the next receive.
size_t dropWaitingBytes();

// Whether a byte has been lost or a line error seen, which the next receive reports.
bool lineTroubled();

// Sleeps `duration` on the line's clock while the line keeps receiving; false when the
// program ends.
[[nodiscard]] bool pauseOnLine(Nanos duration);

// How discardUntilQuiet ended.
enum class Quiet { Reached, NotReached, Ended };

// Drops received bytes until none has come for `quiet`, giving up at `giveUp` on the line
// clock (NotReached), or Ended when the program ends.
Quiet discardUntilQuiet(Nanos quiet, Nanos giveUp);

// Drains the output, pauses a byte time, drops DTR and RTS, restores, unlocks and closes.
void closeSerialLine();

// Seconds on the line's steady clock, the clock that paces the bytes.
double timeOfDay();
