// SPDX-License-Identifier: MIT
// The frame checksum, frames from their parts, and the frame in hex.
#include "link/frame.h"

#include <cstdio>

uint8_t frameChecksum(const CommandFrame& frame) {
  return static_cast<uint8_t>((frame.function + frame.house + frame.units9to16 + frame.units1to8) %
                              256);
}

CommandFrame makeFrame(Function function, uint8_t house, uint16_t units, int level) {
  CommandFrame frame;
  switch (function) {
    case Function::On:
      frame.function = 0x02;
      break;
    case Function::Off:
      frame.function = 0x03;
      break;
    case Function::Dim:
      // The level goes in the high nibble upside down: 16 (brightest) is 0.
      frame.function = static_cast<uint8_t>((16 - level) * 16 | 0x05);
      break;
  }
  frame.house = house;
  // Unit 1 is the high bit of the second unit byte, unit 9 that of the first.
  uint8_t low = 0;
  uint8_t high = 0;
  for (int unit = 1; unit <= 16; ++unit) {
    if ((units & (1u << (unit - 1))) == 0) continue;
    if (unit <= 8) {
      low = static_cast<uint8_t>(low | (1u << (8 - unit)));
    } else {
      high = static_cast<uint8_t>(high | (1u << (16 - unit)));
    }
  }
  frame.units9to16 = high;
  frame.units1to8 = low;
  frame.checksum = frameChecksum(frame);
  return frame;
}

std::string frameHex(const CommandFrame& frame) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X", frame.function, frame.house,
                frame.units9to16, frame.units1to8, frame.checksum);
  return text;
}
