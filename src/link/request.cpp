// SPDX-License-Identifier: MIT
// Requests sent whole to a quiet interface, and the reply sync.
#include "link/request.h"

#include "control/report.h"
#include "control/run_state.h"
#include "link/serial.h"
#include "link/wire.h"

namespace {

// The interface sends a message's bytes back to back, but its command report follows the
// acknowledgement only after the power-line time, about a second. A silence this long means
// that whatever exchange it was in, the acknowledgement and the report included, is over.
constexpr Nanos kTalkQuiet = 1'500'000'000;

}  // namespace

// Sends the lead-in; false when the interface talked during it (and has fallen quiet since),
// so that the lead-in must start again. `outcome` tells how it ended otherwise.
static bool leadInHeard(Nanos giveUp, Sent& outcome) {
  outcome = Sent::Whole;
  for (int i = 0; i < kLeadInLength; ++i) {
    if (!sendByte(kLeadInByte)) {
      outcome = Sent::Ended;
      return true;
    }
    // A lost byte or a line error ends the run at the next read: no use in starting again.
    if (dropWaitingBytes() == 0 || lineTroubled()) continue;
    switch (discardUntilQuiet(kTalkQuiet, giveUp)) {
      case Quiet::Reached:
        return false;
      case Quiet::NotReached:
        outcome = Sent::NeverQuiet;
        return true;
      case Quiet::Ended:
        outcome = Sent::Ended;
        return true;
    }
  }
  return true;
}

Sent sendRequest(int code, std::initializer_list<int> body, Nanos& completedAt) {
  const Nanos giveUp = lineNow() + kReplyBound;
  // Whatever came before the request answers nothing that is asked now.
  dropWaitingBytes();
  Sent outcome = Sent::Whole;
  while (!leadInHeard(giveUp, outcome)) {
    // An interface that falls quiet only between its talks never lets a request through.
    if (lineNow() >= giveUp) return Sent::NeverQuiet;
  }
  if (outcome != Sent::Whole) return outcome;
  // Once the request code is out the interface awaits the rest: a half request left on the
  // line would join the next run's lead-in into a frame nobody asked for.
  holdStops(true);
  bool sent = sendByte(code);
  dropWaitingBytes();
  for (int value : body) {
    if (!sent) break;
    sent = sendByte(value);
    dropWaitingBytes();
  }
  holdStops(false);
  completedAt = lineNow();
  if (!sent || pollStop()) return Sent::Ended;
  return Sent::Whole;
}

ReplyStart requestReply(int code, std::initializer_list<int> body, Nanos& completedAt) {
  switch (sendRequest(code, body, completedAt)) {
    case Sent::Ended:
      return ReplyStart::Ended;
    case Sent::NeverQuiet:
      return ReplyStart::NoSync;
    case Sent::Whole:
      break;
  }
  // The whole reply is due within one bound of the request's end, however it trickles in.
  const Nanos deadline = completedAt + kReplyBound;
  for (int i = 0; i < kReplySyncLength; ++i) {
    int value = receiveByteBy(deadline);
    if (value == kReceiveEnded) return ReplyStart::Ended;
    // A byte that never came is as bad as a wrong one; the rest of the sync stays unread.
    if (value != kReplySyncByte) return ReplyStart::NoSync;
  }
  return ReplyStart::Synced;
}

bool reportNoSync() {
  run.errorState = NoSync;
  run.severity = 1;
  return reportError();
}
