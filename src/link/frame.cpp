// SPDX-License-Identifier: MIT
// The process-wide command frame and the frame checksum.
#include "link/frame.h"

CommandFrame commandFrame;

int16_t frameChecksum(const CommandFrame& frame) {
  return static_cast<int16_t>((frame.function + frame.house + frame.units9to16 + frame.units1to8) %
                              256);
}
