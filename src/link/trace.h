// SPDX-License-Identifier: MIT
// The line trace: every byte sent and received, on standard error, with its time.
#pragma once

#include <cstdint>
#include <string>

// Switches the trace on and takes now as its time zero.
void startTrace();

// Whether the trace is on.
bool traceOn();

// Traces the settings of the terminal device `fd` (speed, framing, flow control, modem
// lines) as the line to `path` opens.
void traceLineSettings(const std::string& path, int fd);

// Traces a byte handed to the port.
void traceSent(uint8_t value);

// Traces a received byte; `early` marks one that came before its request was complete (and
// so is dropped as stale).
void traceReceived(uint8_t value, bool early);
