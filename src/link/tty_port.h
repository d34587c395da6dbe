// SPDX-License-Identifier: MIT
// The real serial device behind the line: a terminal device named by LAMPWRIGHT_PORT.
#pragma once

#include "link/port.h"

// Device used when LAMPWRIGHT_PORT is not set.
inline constexpr const char* kDefaultPortPath = "/dev/ttyS1";

// Longest wait for another run to release the device.
inline constexpr Nanos kPortLockPatience = 300'000'000'000;

// Opens, locks and sets up the device and fills `port` with its operations; false when the
// program ends (a fault report or a stop signal).
[[nodiscard]] bool openTtyPort(PortBackend& port);
