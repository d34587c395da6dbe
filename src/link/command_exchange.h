// SPDX-License-Identifier: MIT
// The immediate-command exchange: the frame, its acknowledgement and the command report.
#pragma once

#include "link/frame.h"

// Acknowledgement value of an exchange abandoned after a bad reply sync.
inline constexpr int kNoAcknowledgement = -1;

// Sends `frame` as an immediate command; `ack` receives the acknowledgement byte, or
// kNoAcknowledgement when a bad reply sync abandoned the exchange. False when the program ends.
[[nodiscard]] bool sendImmediateCommand(const CommandFrame& frame, int& ack);

// Receives the command report after acknowledgement `ack` and stores its unit bytes in
// `frame`; false when the program ends. After a rejection a report that does not begin
// within a second is taken as none; what comes later is stale for the next request.
[[nodiscard]] bool readCommandReport(CommandFrame& frame, int ack);
