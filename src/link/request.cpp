// SPDX-License-Identifier: MIT
// Requests sent whole to a quiet interface, and the reply sync.
#include "link/request.h"

#include "control/report.h"
#include "control/run_state.h"
#include "link/journal.h"
#include "link/serial.h"
#include "link/trace.h"
#include "link/wire.h"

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
    switch (discardUntilQuiet(kLineQuiet, giveUp)) {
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

// Completes the request a run that died left half sent on this device, if there is one, with
// filler the interface rejects for its checksum, then takes the rejection and drops the rest
// of what the interface says. Before this, the run's own lead-in could complete that frame
// into a command nobody asked for. False when the program ends.
static bool completeLeftRequest() {
  JournalEntry left;
  if (!takeLeftRequest(left)) return true;
  const Filler filler = fillerFor(left);
  if (filler.count > 0) {
    traceNote("completing a request another run left half sent");
    // Should this run end in the middle, the journal still names the same request, and the
    // next run's filler, for the frames of the command language all one byte, forms the same
    // rejected frame.
    for (int i = 0; i < filler.count; ++i) {
      if (!sendByte(filler.values[i])) return false;
    }
    if (discardUntilQuiet(kLineQuiet, lineNow() + kReplyBound) == Quiet::Ended) return false;
  }
  journalClear(lineJournal());
  return true;
}

Sent sendRequest(int code, std::initializer_list<int> body, Nanos& completedAt) {
  if (!completeLeftRequest()) return Sent::Ended;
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
  // The journal tells a run that finds this one dead how far the request got; it is updated
  // after each byte is handed to the port, so it may lag the port by one byte.
  uint8_t request[kJournalBytes];
  int length = 0;
  request[length++] = static_cast<uint8_t>(code);
  for (int value : body) {
    if (length < kJournalBytes) request[length++] = static_cast<uint8_t>(value);
  }
  RequestJournal& journal = lineJournal();
  journalBegin(journal, request, length);
  holdStops(true);
  bool sent = sendByte(code);
  int handed = sent ? 1 : 0;
  if (sent) journalHanded(journal, handed);
  dropWaitingBytes();
  for (int value : body) {
    if (!sent) break;
    sent = sendByte(value);
    if (sent) journalHanded(journal, ++handed);
    dropWaitingBytes();
  }
  holdStops(false);
  completedAt = lineNow();
  // A request cut short by a fault stays in the journal for the next run to complete.
  if (sent) {
    journalClear(journal);
    noteReplyOwed(true);
  }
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
