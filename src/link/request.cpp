// SPDX-License-Identifier: MIT
// Requests sent whole to a quiet interface, and the reply sync.
#include "link/request.h"

#include "link/serial.h"
#include "link/wire.h"

namespace {

// The interface sends a message's bytes back to back, but its command report follows the
// acknowledgement only after the power-line time, about a second. A silence this long means
// that whatever exchange it was in, the acknowledgement and the report included, is over.
constexpr Nanos kTalkQuiet = 1'500'000'000;

// How one go at the lead-in ended.
enum class LeadIn {
  Done,         // all of it went out to a quiet interface (or `outcome` tells an end)
  Interrupted,  // the interface talked during it and has fallen quiet since: start again
};

// Sends the lead-in once; `outcome` tells how a finished go ended.
LeadIn sendLeadIn(SerialLine& line, Nanos giveUp, Sent& outcome) {
  outcome = Sent::Whole;
  for (int i = 0; i < kLeadInLength; ++i) {
    if (!line.sendByte(kLeadInByte)) {
      outcome = Sent::Ended;
      return LeadIn::Done;
    }
    // A lost byte or a line error ends the exchange at the next read: no use in starting again.
    if (line.dropWaitingBytes() == 0 || line.troubled()) continue;
    switch (line.discardUntilQuiet(kTalkQuiet, giveUp)) {
      case Quiet::Reached:
        return LeadIn::Interrupted;
      case Quiet::NotReached:
        outcome = Sent::NeverQuiet;
        return LeadIn::Done;
      case Quiet::Ended:
        outcome = Sent::Ended;
        return LeadIn::Done;
    }
  }
  return LeadIn::Done;
}

}  // namespace

Sent sendRequest(SerialLine& line, uint8_t code, std::initializer_list<uint8_t> body,
                 Nanos& completedAt) {
  return sendRequest(
      line, code,
      [body](uint8_t* out) {
        size_t length = 0;
        for (uint8_t value : body)
          if (length < kMaxRequestBody) out[length++] = value;
        return length;
      },
      completedAt);
}

Sent sendRequest(SerialLine& line, uint8_t code, const BodyWhenDue& whenDue, Nanos& completedAt) {
  const Nanos giveUp = line.now() + kReplyBound;
  // Whatever came before the request answers nothing that is asked now.
  line.dropWaitingBytes();
  Sent outcome = Sent::Whole;
  while (sendLeadIn(line, giveUp, outcome) == LeadIn::Interrupted) {
    // An interface that falls quiet only between its talks never lets a request through.
    if (line.now() >= giveUp) return Sent::NeverQuiet;
  }
  if (outcome != Sent::Whole) return outcome;
  uint8_t body[kMaxRequestBody];
  const size_t length = whenDue(body);
  // Once the request code is out the interface awaits the rest: a half request left on the
  // line would join the next run's lead-in into a frame nobody asked for. A journal of the
  // request under way is written here, before the code, and cleared once the body is out.
  line.holdStops(true);
  bool sent = line.sendByte(code);
  line.dropWaitingBytes();
  for (size_t i = 0; i < length && i < kMaxRequestBody; ++i) {
    if (!sent) break;
    sent = line.sendByte(body[i]);
    line.dropWaitingBytes();
  }
  line.holdStops(false);
  completedAt = line.now();
  if (!sent || pollStop() || line.stopRequested()) return Sent::Ended;
  return Sent::Whole;
}

namespace {

// After a request: the reply sync, due within kReplyBound of the request's end.
ReplyStart awaitSync(SerialLine& line, Sent sent, Nanos completedAt) {
  switch (sent) {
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
    int value = line.receiveByteBy(deadline);
    if (value == kReceiveEnded) return ReplyStart::Ended;
    if (value == kReceiveTimedOut) return ReplyStart::TimedOut;
    // A wrong byte: the rest of the sync stays unread.
    if (value != kReplySyncByte) return ReplyStart::NoSync;
  }
  return ReplyStart::Synced;
}

}  // namespace

ReplyStart requestReply(SerialLine& line, uint8_t code, std::initializer_list<uint8_t> body,
                        Nanos& completedAt) {
  Sent sent = sendRequest(line, code, body, completedAt);
  return awaitSync(line, sent, completedAt);
}

ReplyStart requestReply(SerialLine& line, uint8_t code, const BodyWhenDue& whenDue,
                        Nanos& completedAt) {
  Sent sent = sendRequest(line, code, whenDue, completedAt);
  return awaitSync(line, sent, completedAt);
}
