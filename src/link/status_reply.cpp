// SPDX-License-Identifier: MIT
// The status reply's checksum rule: modulo 255, not 256.
#include "link/status_reply.h"

uint8_t statusChecksum(const StatusReply& reply) {
  return static_cast<uint8_t>((reply.minutes + reply.hours + reply.dayMask + reply.baseHouseCode) %
                              255);
}

std::string_view weekdayName(int dayMask) {
  static constexpr std::string_view kDays[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                "Friday", "Saturday", "Sunday"};
  for (int day = 0; day < 7; ++day)
    if (dayMask == (1 << day)) return kDays[day];
  return {};
}
