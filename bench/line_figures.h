// SPDX-License-Identifier: MIT
// The timings of one run, read from the emulator's byte record of it.
#pragma once

#include <vector>

#include "common/byte_record.h"
#include "spawn.h"

// The timings of one run, taken from its bytes and its start and end.
struct LineFigures {
  Nanos firstByte = 0;            // from the spawn to the first byte on the line
  std::vector<Nanos> leadInGaps;  // between the bytes of every lead-in
  std::vector<Nanos> pacedGaps;   // between any two bytes sent back to back
  int shortGaps = 0;              // gaps under the pacing time
  int shortAfterLate = 0;         // of those, gaps whose first byte came late: the two gaps around
                           // it keep twice the pacing time, so the line, not the sender, lagged
  Nanos replyLateness = 0;   // time the emulator's replies took beyond the wire rate
  Nanos lastByteToExit = 0;  // from the last byte on the line to the program's end
  int bytesSent = 0;
  int bytesReceived = 0;
};

// Reads the figures out of one run's bytes; false when there is no byte at all.
bool lineFigures(const std::vector<LineByte>& bytes, const Timed& timed, LineFigures& figures);
