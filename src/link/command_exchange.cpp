// SPDX-License-Identifier: MIT
// The immediate-command exchange: request 0x01 with the frame, the acknowledgement and report.
#include "link/command_exchange.h"

#include "link/request.h"
#include "link/serial.h"

namespace {

// The command report follows the power-line transmission, which takes seconds.
constexpr Nanos kReportBound = 30'000'000'000;
// After a rejection the interface may send no report at all.
constexpr Nanos kAbsentReportBound = 1'000'000'000;

// When the last immediate command was complete on the line: its replies' deadlines count
// from there.
Nanos commandSentAt = 0;

}  // namespace

// A bad reply sync is reported; in batch mode the run goes on, and what the interface still
// sends for this exchange is dropped by the next request.
bool sendImmediateCommand(const CommandFrame& frame, int& ack) {
  ack = kNoAcknowledgement;
  switch (
      requestReply(kImmediateCommand,
                   {frame.function, frame.house, frame.units9to16, frame.units1to8, frame.checksum},
                   commandSentAt)) {
    case ReplyStart::Ended:
      return false;
    case ReplyStart::NoSync:
      return reportNoSync();
    case ReplyStart::Synced:
      break;
  }
  const Nanos deadline = commandSentAt + kReplyBound;
  int value = receiveByteBy(deadline);
  if (value == kReceiveEnded) return false;
  if (value == kReceiveTimedOut) return reportNoSync();
  ack = value;
  return true;
}

bool readCommandReport(CommandFrame& frame, int ack) {
  if (ack == kNoAcknowledgement) return true;
  const Nanos deadline = commandSentAt + kReportBound;
  int report[kReplySyncLength + kCommandReportLength];
  for (int i = 0; i < kReplySyncLength + kCommandReportLength; ++i) {
    const bool mayBeAbsent = i == 0 && ack != kAcknowledged;
    int value = receiveByteBy(mayBeAbsent ? lineNow() + kAbsentReportBound : deadline);
    if (value == kReceiveEnded) return false;
    if (value == kReceiveTimedOut) {
      // A rejected command may have no report: nothing to say about one that never began.
      if (mayBeAbsent) {
        noteReplyOwed(false);
        return true;
      }
      return reportNoSync();
    }
    // The report's own sync bytes are taken whatever they are.
    report[i] = value;
  }
  noteReplyOwed(false);
  frame.units9to16 = static_cast<int16_t>(report[kReplySyncLength + 2]);
  frame.units1to8 = static_cast<int16_t>(report[kReplySyncLength + 3]);
  return true;
}
