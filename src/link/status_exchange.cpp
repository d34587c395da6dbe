// SPDX-License-Identifier: MIT
// The status exchange: request 0x04 and the twelve-byte status reply.
#include "link/status_exchange.h"

#include "control/report.h"
#include "control/run_state.h"
#include "link/request.h"
#include "link/serial.h"

// A bad sync in the status exchange: it runs before batch mode can begin, so it ends the run.
static bool endStatusExchange() {
  (void)reportNoSync();
  return endProgram(kStopExitStatus);
}

bool queryStatus(StatusReply& reply) {
  Nanos sentAt = 0;
  switch (requestReply(kStatusRequest, {}, sentAt)) {
    case ReplyStart::Ended:
      return false;
    case ReplyStart::NoSync:
      return endStatusExchange();
    case ReplyStart::Synced:
      break;
  }
  const Nanos deadline = sentAt + kReplyBound;
  int16_t* fields[] = {&reply.ready,   &reply.minutes,       &reply.hours,
                       &reply.dayMask, &reply.baseHouseCode, &reply.checksum};
  for (int16_t* field : fields) {
    int value = receiveByteBy(deadline);
    if (value == kReceiveEnded) return false;
    if (value == kReceiveTimedOut) return endStatusExchange();
    *field = static_cast<int16_t>(value);
    // Lost power is told at once, before the rest of the reply; the exchange goes on.
    if (field == &reply.ready && value == 0 && !recordAndReport(PowerLost, 0)) return false;
  }
  noteReplyOwed(false);
  if (statusChecksum(reply) != reply.checksum) {
    // Nothing of a garbled reply is shown, and no command follows it, whatever the mode.
    (void)recordAndReport(ChecksumFailure, 1);
    return endProgram(kStopExitStatus);
  }
  return true;
}
