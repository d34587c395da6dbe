// SPDX-License-Identifier: MIT
// The real serial device behind the line: a terminal device named by its path.
#pragma once

#include <string>

#include "link/port.h"

// Device used when neither --port nor LAMPWRIGHT_PORT names one.
inline constexpr const char* kDefaultPortPath = "/dev/ttyS1";

// Longest wait for another run to release the device.
inline constexpr Nanos kPortLockPatience = 300'000'000'000;

// Opens, locks and sets up the device `path` and fills `port` with its operations; false when
// the program ends (a fault report or a stop signal).
[[nodiscard]] bool openTtyPort(PortBackend& port, const std::string& path);
