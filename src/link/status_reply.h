// SPDX-License-Identifier: MIT
// The status reply: the bytes after the reply sync of the status exchange, and their checksum.
#pragma once

#include <cstdint>

// The bytes that follow the reply sync of the status exchange, in the order received.
struct StatusReply {
  int16_t ready = 0;
  int16_t minutes = 0;
  int16_t hours = 0;
  int16_t dayMask = 0;
  int16_t baseHouseCode = 0;
  int16_t checksum = 0;
};

// (minutes + hours + dayMask + baseHouseCode) modulo 255.
int16_t statusChecksum(const StatusReply& reply);
