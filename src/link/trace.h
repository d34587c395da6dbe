// SPDX-License-Identifier: MIT
// The line trace: every byte sent and received, with its time, on a descriptor the caller gives.
#pragma once

#include <cstdint>
#include <string>

// Sends the trace to `fd` (-1: off) and takes now as its time zero.
void startTrace(int fd);

// Whether the trace is on.
bool traceOn();

// Traces the settings of the terminal device `fd` (speed, framing, flow control, modem
// lines) as the line to `path` opens.
void traceLineSettings(const std::string& path, int fd);

// Traces a note about the line, such as a completion of another run's request. No allocation.
void traceNote(const char* note);

// Traces a byte handed to the port. No allocation.
void traceSent(uint8_t value);

// Traces a received byte; `early` marks one that came before its request was complete (and
// so is dropped as stale).
void traceReceived(uint8_t value, bool early);
