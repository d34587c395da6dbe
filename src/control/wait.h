// SPDX-License-Identifier: MIT
// Sleeping waits on the steady clock that a stop signal cuts short.
#pragma once

#include <cstdint>

#include "control/clock.h"

// A deadline that never comes.
inline constexpr Nanos kNoDeadline = INT64_MAX;

// How a wait ended.
enum class WaitResult { Ready, Timeout, Stopped };

// Asks the kernel to end every sleep as close to its deadline as it can (1 us of slack).
void tightenWakeUps();

// Blocks the stop signals outside the waits and installs their flag-setting handlers. The
// stop signals are all those whose default action ends the process, except SIGPIPE (ignored:
// a console that went away loses the output, not the run) and the faults a bad instruction
// raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which no handler can recover from.
void installStopSignals();

// The stop signal that arrived, or 0.
int stopSignal();

// When a stop signal has arrived (and stops are not held): records the end (128 + signal)
// and returns true.
bool stopRequested();

// Lets in a stop signal that is pending outside a wait, then answers as stopRequested does.
bool pollStop();

// While held, a stop signal is noted but ends no wait, so that what is under way completes.
void holdStops(bool hold);

// Sleeps until `fd` is readable or `deadline` passes; a stop signal ends the wait at once.
WaitResult waitFd(int fd, Nanos deadline);

// Sleeps until `fd` shows one of the poll `events` (or an error or hang-up) or `deadline` passes.
WaitResult waitFdEvents(int fd, short events, Nanos deadline);

// Sleeps for `duration`; false when a stop signal ended the sleep (the end is recorded).
[[nodiscard]] bool sleepFor(Nanos duration);

// Sleeps until `deadline`; false when a stop signal ended the sleep (the end is recorded).
[[nodiscard]] bool sleepUntil(Nanos deadline);
