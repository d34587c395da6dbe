// SPDX-License-Identifier: MIT
// The wait for another run's lock on the device: patience that only a stuck holder uses up.
#pragma once

#include <sys/types.h>

#include <string>

#include "control/wait.h"

// Longest time one holder may keep the device before a waiting run gives up.
inline constexpr Nanos kPortLockPatience = 300'000'000'000;

// A waiting run's patience: it is renewed whenever the lock changes hands, so a queue of runs
// that each hold the device a short while always drains.
struct LockPatience {
  pid_t holder = 0;    // the holder last seen, 0 when unknown
  Nanos giveUpAt = 0;  // when the wait ends unless the holder changes
};

// Starts the patience at `now`.
LockPatience startPatience(Nanos now);

// Notes the holder seen at `now` (0: unknown); true while the wait goes on.
bool keepWaiting(LockPatience& patience, pid_t holder, Nanos now);

// The process that holds a lock on the file of `fd` by /proc/locks, or 0 when not known.
pid_t lockHolder(int fd);

// Takes the exclusive lock on `fd` (the device at `path`), waiting while another run holds
// it and saying so on standard error; false when the program ends.
[[nodiscard]] bool lockPort(int fd, const std::string& path);
