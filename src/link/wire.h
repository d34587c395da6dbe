// SPDX-License-Identifier: MIT
// What goes over the serial line to the interface: byte time, pacing, and the lengths and
// bytes of the requests and replies. The benchmark and the tests take their figures from here.
#pragma once

#include "control/clock.h"

// One byte at 600 bit/s (a start bit, eight data bits, a stop bit) takes 1/60 s, rounded up
// so that a pause of one byte time is never short.
inline constexpr Nanos kByteTime = (1'000'000'000 + 59) / 60;

// Least time from a sendByte call to its byte going out.
inline constexpr Nanos kPacing = 40'000'000;

// Every request begins with the lead-in: sixteen 0xFF bytes.
inline constexpr int kLeadInLength = 16;
inline constexpr int kLeadInByte = 0xFF;

// Every reply begins with the reply sync: six 0xFF bytes.
inline constexpr int kReplySyncLength = 6;
inline constexpr int kReplySyncByte = 0xFF;

// The request codes that follow the lead-in.
inline constexpr int kStatusRequest = 0x04;
inline constexpr int kImmediateCommand = 0x01;

// The command frame's five bytes after request code 0x01.
inline constexpr int kFrameLength = 5;

// Bytes the program sends for a status request and for an immediate command.
inline constexpr int kStatusRequestLength = kLeadInLength + 1;
inline constexpr int kCommandRequestLength = kLeadInLength + 1 + kFrameLength;

// The acknowledgement byte of an immediate command the interface took.
inline constexpr int kAcknowledged = 0x01;

// The command report's bytes after its sync: function, house, two unit bytes, 0x00, checksum.
inline constexpr int kCommandReportLength = 6;

// Whole replies, sync included: the status reply (six bytes after the sync), the
// acknowledgement (one byte) and the command report.
inline constexpr int kStatusReplyLength = kReplySyncLength + 6;
inline constexpr int kAcknowledgementLength = kReplySyncLength + 1;
inline constexpr int kReportReplyLength = kReplySyncLength + kCommandReportLength;
