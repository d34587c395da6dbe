// SPDX-License-Identifier: MIT
// The command frame: the five bytes of an immediate command, and their checksum rule.
#pragma once

#include <cstdint>

// The five bytes sent after request code 0x01, in the order sent.
struct CommandFrame {
  int16_t function = 0;
  int16_t house = 0;
  int16_t units9to16 = 0;
  int16_t units1to8 = 0;
  int16_t checksum = 0;
};

// The frame the next immediate command carries; parses and command reports write it.
extern CommandFrame commandFrame;

// (function + house + units9to16 + units1to8) modulo 256.
int16_t frameChecksum(const CommandFrame& frame);
