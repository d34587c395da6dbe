// SPDX-License-Identifier: MIT
// Standard-error diagnostics for a serial device that cannot be opened or set up.
#pragma once

#include <string>

// A failed open of `path` with the system's `error`: its reason and, where one helps, a hint.
void diagnosePortOpen(const std::string& path, int error);

// `path` opened but is no terminal device.
void diagnoseNotSerialPort(const std::string& path);

// The line settings of `path` could not be read or made, with the system's `error`.
void diagnosePortSetup(const std::string& path, int error);
