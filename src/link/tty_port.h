// SPDX-License-Identifier: MIT
// The real serial device behind the line: a terminal device, locked for the line's life.
#pragma once

#include <memory>
#include <string_view>

#include "link/port.h"
#include "link/serial.h"
#include "link/trace.h"

// Opens the device at `path`, takes its lock without waiting and sets it up; nullptr with the
// outcome in `result` when any of it fails.
std::unique_ptr<Port> openTtyPort(std::string_view path, const Trace& trace, OpenResult& result);
