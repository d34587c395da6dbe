// SPDX-License-Identifier: MIT
// Standard-error diagnostics for a serial device that cannot be opened or set up.
#pragma once

#include <string>
#include <string_view>

// A failed open of `path` with the system's `error`: its reason and, where one helps, a hint:
// who may open the device, or what named it (`chooser`, "--port" or "LAMPWRIGHT_PORT"; empty
// for the default device). Leaves errno as it was.
void diagnosePortOpen(const std::string& path, int error, std::string_view chooser = {});

// `path` opened but is no terminal device. Leaves errno as it was.
void diagnoseNotSerialPort(const std::string& path);

// The line settings of `path` could not be read or made, with the system's `error`. Leaves
// errno as it was.
void diagnosePortSetup(const std::string& path, int error);
