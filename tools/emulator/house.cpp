// SPDX-License-Identifier: MIT
// Module states, the log text of a power-line command, and the house picture.
#include "house.h"

#include <cstdio>

static const uint8_t kCodes[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0,
                                   0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};

House emptyHouse() {
  House house{};
  for (auto& row : house.module)
    for (int8_t& cell : row) cell = kUntouched;
  return house;
}

int houseCodeOfLetter(char letter) {
  if (letter >= 'a' && letter <= 'p') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'P') return -1;
  return kCodes[letter - 'A'];
}

int houseIndexOfCode(int code) {
  for (int i = 0; i < 16; ++i)
    if (kCodes[i] == code) return i;
  return -1;
}

uint8_t frameChecksum(const Frame& frame) {
  return static_cast<uint8_t>(frame.function + frame.house + frame.units9to16 + frame.units1to8);
}

// Whether unit `u` (0-15) is selected; bit 7 of each byte is the lowest unit of its group.
static bool unitSelected(const Frame& frame, int u) {
  uint8_t byte = u < 8 ? frame.units1to8 : frame.units9to16;
  return (byte & (0x80 >> (u % 8))) != 0;
}

std::string applyFrame(House& house, const Frame& frame) {
  char text[32];
  int code = frame.function & 0x0F;
  int8_t state = kUntouched;
  std::string what;
  if (code == 0x2) {
    state = kOn, what = "ON";
  } else if (code == 0x3) {
    state = kOff, what = "OFF";
  } else if (code == 0x5) {
    state = static_cast<int8_t>(16 - (frame.function >> 4));
    std::snprintf(text, sizeof text, "DIM %d", state);
    what = text;
  } else {
    std::snprintf(text, sizeof text, "function 0x%02X", frame.function);
    what = text;
  }

  int h = houseIndexOfCode(frame.house);
  std::string letter;
  if (h < 0) {
    std::snprintf(text, sizeof text, "house 0x%02X", frame.house);
    letter = text;
  } else {
    letter = std::string(1, static_cast<char>('A' + h));
  }
  bool all = frame.units9to16 == 0xFF && frame.units1to8 == 0xFF;
  if (all && frame.function == 0x03) what = "ALLOFF";
  if (all && frame.function == 0x05) what = "LIGHTSON";

  std::string units;
  for (int u = 0; u < 16; ++u) {
    if (!unitSelected(frame, u)) continue;
    if (h >= 0 && state != kUntouched) {
      house.module[h][u] = state;
      house.touched[h] = true;
    }
    if (all) continue;
    // Appended piece by piece: gcc 12 at -O3 misreads "literal + string" as an overlapping copy.
    if (!units.empty()) units += ',';
    units += std::to_string(u + 1);
  }
  if (all) return letter + " " + what;
  if (units.empty()) return letter + " (no unit) " + what;
  if (h < 0) letter += " unit ";  // "A3" reads well; "house 0x65 3" would not
  return letter + units + " " + what;
}

// One character per module: untouched, off, on, dim level 1-15 as 1-9 A-F, full dim as '*'.
static char cell(int8_t state) {
  if (state == kUntouched) return '.';
  if (state == kOff) return '-';
  if (state == kOn) return '#';
  if (state == 16) return '*';
  return "0123456789ABCDEF"[state];
}

std::string housePicture(const House& house) {
  std::string picture = "  ";
  for (int u = 1; u <= 16; ++u) {
    char number[8];
    std::snprintf(number, sizeof number, "%3d", u);
    picture += number;
  }
  picture += "\n";
  for (int h = 0; h < 16; ++h) {
    if (!house.touched[h]) continue;
    picture += static_cast<char>('A' + h);
    picture += ' ';
    for (int u = 0; u < 16; ++u) {
      picture += "  ";
      picture += cell(house.module[h][u]);
    }
    picture += "\n";
  }
  picture += "  . untouched  - off  # on  1-9 A-F dim level 1-15  * dim level 16\n";
  return picture;
}
