// SPDX-License-Identifier: MIT
// The status exchange and the immediate-command exchange with the interface.
#include "control/report.h"
#include "control/run_state.h"
#include "link/protocol.h"
#include "link/serial.h"

namespace {

// A reply byte that has not come this long after the byte before it (sent or received)
// means the interface is not answering.
constexpr Nanos kReplyByteBound = 10'000'000'000;
// The command report follows the power-line transmission, which takes seconds.
constexpr Nanos kReportByteBound = 30'000'000'000;
// After a rejection the interface may send no report at all.
constexpr Nanos kAbsentReportBound = 1'000'000'000;
// What the interface still sends for an abandoned exchange ends once the line is this quiet.
constexpr Nanos kAbandonQuiet = 500'000'000;

// Reports a bad reply sync (NoSync, Severity 1); false when the program ends.
bool reportNoSync() {
  run.errorState = NoSync;
  run.severity = 1;
  return reportError();
}

// A bad sync in the status exchange: it runs before batch mode can begin, so it ends the run.
bool endStatusExchange() {
  (void)reportNoSync();
  return endProgram(kStopExitStatus);
}

// Reports the bad sync of an immediate command; in batch mode the run goes on, without
// awaiting anything more of the reply and dropping what the interface still sends.
bool abandonExchange() {
  if (!reportNoSync()) return false;
  return discardUntilQuiet(kAbandonQuiet);
}

}  // namespace

bool sendLeadIn() {
  for (int i = 0; i < kLeadInLength; ++i) {
    if (!sendByte(kLeadInByte)) return false;
  }
  return true;
}

bool expectReplySync() {
  for (int i = 0; i < kReplySyncLength; ++i) {
    int value = receiveByte(kReplyByteBound);
    if (value == kReceiveEnded) return false;
    // A byte that never came is as bad as a wrong one; the rest of the sync stays unread.
    if (value != kReplySyncByte) {
      run.errorState = NoSync;
      return false;
    }
  }
  return true;
}

bool queryStatus(StatusReply& reply) {
  if (!sendLeadIn() || !sendByte(kStatusRequest)) return false;
  if (!expectReplySync()) {
    if (run.end.requested) return false;
    return endStatusExchange();
  }
  int16_t* fields[] = {&reply.ready,   &reply.minutes,       &reply.hours,
                       &reply.dayMask, &reply.baseHouseCode, &reply.checksum};
  for (int16_t* field : fields) {
    int value = receiveByte(kReplyByteBound);
    if (value == kReceiveEnded) return false;
    if (value == kReceiveTimedOut) return endStatusExchange();
    *field = static_cast<int16_t>(value);
    // Lost power is told at once, before the rest of the reply; the exchange goes on.
    if (field == &reply.ready && value == 0 && !recordAndReport(PowerLost, 0)) return false;
  }
  if (statusChecksum(reply) != reply.checksum) {
    // Nothing of a garbled reply is shown, and no command follows it, whatever the mode.
    (void)recordAndReport(ChecksumFailure, 1);
    return endProgram(kStopExitStatus);
  }
  return true;
}

bool sendImmediateCommand(const CommandFrame& frame, int& ack) {
  ack = kNoAcknowledgement;
  if (!sendLeadIn() || !sendByte(kImmediateCommand)) return false;
  for (int value :
       {frame.function, frame.house, frame.units9to16, frame.units1to8, frame.checksum}) {
    if (!sendByte(value)) return false;
  }
  if (!expectReplySync()) {
    if (run.end.requested) return false;
    return abandonExchange();
  }
  int value = receiveByte(kReplyByteBound);
  if (value == kReceiveEnded) return false;
  if (value == kReceiveTimedOut) return abandonExchange();
  ack = value;
  return true;
}

bool readCommandReport(CommandFrame& frame, int ack) {
  if (ack == kNoAcknowledgement) return true;
  int report[kReplySyncLength + kCommandReportLength];
  for (int i = 0; i < kReplySyncLength + kCommandReportLength; ++i) {
    Nanos bound = i == 0 && ack != kAcknowledged ? kAbsentReportBound : kReportByteBound;
    int value = receiveByte(bound);
    if (value == kReceiveEnded) return false;
    if (value == kReceiveTimedOut) {
      // A rejected command may have no report: nothing to say about one that never began.
      if (i == 0 && ack != kAcknowledged) return true;
      return abandonExchange();
    }
    // The report's own sync bytes are taken whatever they are.
    report[i] = value;
  }
  frame.units9to16 = static_cast<int16_t>(report[kReplySyncLength + 2]);
  frame.units1to8 = static_cast<int16_t>(report[kReplySyncLength + 3]);
  return true;
}
