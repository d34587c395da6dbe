// SPDX-License-Identifier: MIT
// The real serial device behind the line: a terminal device, locked for the run.
#pragma once

#include <memory>
#include <string_view>

#include "link/port.h"

// Device used when neither --port nor LAMPWRIGHT_PORT names one.
inline constexpr const char* kDefaultPortPath = "/dev/ttyS1";

// Opens, locks and sets up the device at `path`; nullptr when the program ends (a fault
// report or a stop signal). `chooser` names what chose the device, for the messages.
std::unique_ptr<Port> openTtyPort(std::string_view path, std::string_view chooser = {});
