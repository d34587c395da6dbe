// SPDX-License-Identifier: MIT
// The two exchanges with the interface: the status exchange and the immediate command.
#pragma once

#include "link/frame.h"
#include "link/status_reply.h"
#include "link/wire.h"

// Acknowledgement value of an exchange abandoned after a bad reply sync.
inline constexpr int kNoAcknowledgement = -1;

// Sends the sixteen 0xFF bytes of the lead-in; false when the program ends.
[[nodiscard]] bool sendLeadIn();

// Receives the six-byte reply sync; false at the first wrong or missing byte (ErrorState
// NoSync) or when the program ends (run.end.requested tells which).
bool expectReplySync();

// The status exchange with its three checks; false when the program ends.
[[nodiscard]] bool queryStatus(StatusReply& reply);

// Sends `frame` as an immediate command; `ack` receives the acknowledgement byte, or
// kNoAcknowledgement when a bad reply sync abandoned the exchange. False when the program ends.
[[nodiscard]] bool sendImmediateCommand(const CommandFrame& frame, int& ack);

// Receives the command report after acknowledgement `ack` and stores its unit bytes in
// `frame`; false when the program ends.
[[nodiscard]] bool readCommandReport(CommandFrame& frame, int ack);
