// SPDX-License-Identifier: MIT
// The virtual house: the state of every module A1-P16 as the power-line commands leave it.
//
// The house code table and the frame checksum here are the interface's own, written apart
// from the program's (src/link/house.h, src/link/frame.h) on purpose: a table shared with the
// program would agree with any error in it, while an independent copy makes the tests fail.
#pragma once

#include <cstdint>
#include <string>

// Module states besides the dim levels 1-16.
inline constexpr int8_t kUntouched = -1;
inline constexpr int8_t kOff = 0;
inline constexpr int8_t kOn = 17;

// The five bytes of an immediate command, as received.
struct Frame {
  uint8_t function = 0;
  uint8_t house = 0;
  uint8_t units9to16 = 0;
  uint8_t units1to8 = 0;
  uint8_t checksum = 0;
};

// Every module of houses A-P (index 0-15), units 1-16 (index 0-15).
struct House {
  int8_t module[16][16];
  bool touched[16];
};

// A house with every module untouched.
House emptyHouse();

// The house code byte of letter A-P (either case), or -1.
int houseCodeOfLetter(char letter);

// The house index 0-15 (A-P) of a house code byte, or -1.
int houseIndexOfCode(int code);

// (function + house + units9to16 + units1to8) modulo 256.
uint8_t frameChecksum(const Frame& frame);

// Applies a power-line command to the house and returns its log text, e.g. "A3 DIM 8".
std::string applyFrame(House& house, const Frame& frame);

// The grid of the touched houses with its legend, one text line per row, "\n" line ends.
std::string housePicture(const House& house);
