// SPDX-License-Identifier: MIT
// The serial line to the interface: open, paced sending, bounded receiving, close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/wait.h"
#include "link/journal.h"
#include "link/port.h"
#include "link/wire.h"

// receiveByte: no byte came within the time allowed.
inline constexpr int kReceiveTimedOut = -1;
// receiveByte: the program ends (a fault report or a stop signal); run.end says how.
inline constexpr int kReceiveEnded = -2;

// Opens, locks and sets up the serial device at `devicePath`, with the request journal of the
// device in `journalDirectory`; false when the program ends.
[[nodiscard]] bool openSerialLine(std::string_view devicePath,
                                  const char* journalDirectory = kJournalDirectory);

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

// The interface sends a message's bytes back to back, but its command report follows the
// acknowledgement only after the power-line time, about a second. A silence this long means
// that whatever exchange it was in, the acknowledgement and the report included, is over.
inline constexpr Nanos kLineQuiet = 1'500'000'000;

// How discardUntilQuiet ended.
enum class Quiet { Reached, NotReached, Ended };

// Drops received bytes until none has come for `quiet`, giving up at `giveUp` on the line
// clock (NotReached), or Ended when the program ends.
Quiet discardUntilQuiet(Nanos quiet, Nanos giveUp);

// The journal of the open line's device (its fd is -1 when the line keeps none).
RequestJournal& lineJournal();

// Takes the request a run that died left unfinished on this device, found as the line
// opened; false when there is none (or it was taken already).
bool takeLeftRequest(JournalEntry& entry);

// Notes whether the interface may still be talking: a request went out whole and its reply is
// not yet whole. The close then waits for the line to fall silent before it restores it.
void noteReplyOwed(bool owed);

// Waits (while a reply is owed, at most 3 s) for the line to fall silent, drains the output,
// pauses a byte time, drops DTR and RTS, restores, unlocks and closes.
void closeSerialLine();

// Seconds on the line's steady clock, the clock that paces the bytes.
double timeOfDay();
