// SPDX-License-Identifier: MIT
// The status reply: the bytes after the reply sync of the status exchange, and their checksum.
#pragma once

#include <cstdint>

// The bytes that follow the reply sync of the status exchange, in the order received.
struct StatusReply {
  uint8_t ready = 0;
  uint8_t minutes = 0;
  uint8_t hours = 0;
  uint8_t dayMask = 0;
  uint8_t baseHouseCode = 0;
  uint8_t checksum = 0;
};

// (minutes + hours + dayMask + baseHouseCode) modulo 255.
uint8_t statusChecksum(const StatusReply& reply);
