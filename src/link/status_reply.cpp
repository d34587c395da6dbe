// SPDX-License-Identifier: MIT
// The status reply's checksum rule: modulo 255, not 256.
#include "link/status_reply.h"

uint8_t statusChecksum(const StatusReply& reply) {
  return static_cast<uint8_t>((reply.minutes + reply.hours + reply.dayMask + reply.baseHouseCode) %
                              255);
}
