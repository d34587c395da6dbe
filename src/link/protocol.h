// SPDX-License-Identifier: MIT
// The interface's records, house codes, checksums and the fixed bytes of its requests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The bytes that follow the reply sync of the status exchange, in the order received.
struct StatusReply {
  int16_t ready = 0;
  int16_t minutes = 0;
  int16_t hours = 0;
  int16_t dayMask = 0;
  int16_t baseHouseCode = 0;
  int16_t checksum = 0;
};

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

inline constexpr int kLeadInLength = 16;
inline constexpr int kLeadInByte = 0xFF;
inline constexpr int kReplySyncLength = 6;
inline constexpr int kReplySyncByte = 0xFF;
inline constexpr int kStatusRequest = 0x04;
inline constexpr int kImmediateCommand = 0x01;
inline constexpr int kAcknowledged = 0x01;
inline constexpr int kCommandReportLength = 6;

// One row of the house code table.
struct HouseCode {
  char letter;
  int16_t code;
};

// The sixteen house letters with their house code bytes, in letter order.
inline constexpr HouseCode kHouseCodes[16] = {
    {'A', 0x60}, {'B', 0xE0}, {'C', 0x20}, {'D', 0xA0}, {'E', 0x10}, {'F', 0x90},
    {'G', 0x50}, {'H', 0xD0}, {'I', 0x70}, {'J', 0xF0}, {'K', 0x30}, {'L', 0xB0},
    {'M', 0x00}, {'N', 0x80}, {'O', 0x40}, {'P', 0xC0},
};

// The house code byte of a one-letter word A to P, or -1.
int houseCodeOfWord(std::string_view word);

// The house letter of a house code byte, or an empty text for a byte outside the table.
std::string houseLetterOfCode(int code);

// (minutes + hours + dayMask + baseHouseCode) modulo 255.
int16_t statusChecksum(const StatusReply& reply);

// (function + house + units9to16 + units1to8) modulo 256.
int16_t frameChecksum(const CommandFrame& frame);
