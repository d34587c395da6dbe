// SPDX-License-Identifier: MIT
// The command frame: the five bytes of an immediate command, their checksum rule and text.
#pragma once

#include <cstdint>
#include <string>

// The five bytes sent after request code 0x01, in the order sent.
struct CommandFrame {
  uint8_t function = 0;
  uint8_t house = 0;
  uint8_t units9to16 = 0;
  uint8_t units1to8 = 0;
  uint8_t checksum = 0;
};

// What a frame tells its units to do.
enum class Function : uint8_t { On, Off, Dim };

// (function + house + units9to16 + units1to8) modulo 256.
uint8_t frameChecksum(const CommandFrame& frame);

// The frame for house code byte `house`, unit mask `units` (bit 0 is unit 1) and `function`
// (Dim with `level` 1 to 16), its checksum filled in.
CommandFrame makeFrame(Function function, uint8_t house, uint16_t units, int level = 0);

// The five frame bytes in the order they are sent, in hex: "02 60 00 20 82".
std::string frameHex(const CommandFrame& frame);
