// SPDX-License-Identifier: MIT
// The serial line: the 512-byte receive buffer filled by every wait, paced sending, the close.
#include "link/serial.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "control/fault.h"
#include "control/run_state.h"
#include "control/wait.h"
#include "link/port.h"
#include "link/port_diagnostic.h"
#include "link/trace.h"
#include "link/tty_port.h"

namespace {

constexpr size_t kReceiveBufferSize = 512;
// How long a byte may wait for room in the port's output before the device counts as gone.
constexpr Nanos kWriteBound = 10'000'000'000;
// Added to every pacing wait: a byte handed to the port reaches the wire after a latency that
// varies by tens of microseconds from byte to byte (the driver's work queue, the adapter), and
// the wire is where the bytes must stand at least the pacing time apart.
constexpr Nanos kPacingMargin = 200'000;
// How long the close waits at most for an interface still talking to fall silent.
constexpr Nanos kCloseQuietBound = 3'000'000'000;
// Breather after a wake-up that brought nothing, so a misbehaving device cannot make us spin.
constexpr Nanos kIdleWake = 1'000'000;

struct SerialLine {
  bool open = false;
  Port* port = nullptr;
  std::unique_ptr<Port> owned;  // the device the line opened itself
  uint8_t buffer[kReceiveBufferSize] = {};
  size_t oldest = 0;  // index of the oldest waiting byte
  size_t count = 0;   // bytes waiting
  bool lostByte = false;
  bool lineError = false;
  bool gone = false;
  bool awaitingReply = false;  // a receive is waiting for a reply byte
  bool replyOwed = false;      // a request is out whole and its reply is not yet whole
  RequestJournal journal;
  JournalEntry left;  // what a run that died left unfinished, found at the open
  char path[256] = {};
};

SerialLine line;

Nanos portNow() {
  return line.port->now();
}

// Moves every byte the port holds into the receive buffer, dropping those that find it full.
// True when at least one byte came.
bool takeArrivals() {
  bool any = false;
  while (!line.gone) {
    uint8_t chunk[256];
    long n = line.port->readBytes(chunk, sizeof chunk);
    if (n == kPortGone) {
      line.gone = true;
      break;
    }
    if (n <= 0) break;
    any = true;
    for (long i = 0; i < n; ++i) {
      // Only bytes that come while a reply is awaited can be one; the rest are stale.
      traceReceived(chunk[i], !line.awaitingReply);
      if (line.count == kReceiveBufferSize) {
        line.lostByte = true;
        continue;
      }
      line.buffer[(line.oldest + line.count) % kReceiveBufferSize] = chunk[i];
      ++line.count;
    }
  }
  if (line.port->lineErrors() != 0) line.lineError = true;
  return any;
}

// Sleeps until `deadline`, or until a byte waits when `untilByte`, receiving meanwhile.
// False when a stop signal ended the wait.
bool receiveUntil(Nanos deadline, bool untilByte) {
  for (;;) {
    takeArrivals();
    if (untilByte && line.count > 0) return true;
    if (deadline != kNoDeadline && portNow() >= deadline) return true;
    // A device that is gone reports ready for ever; only the clock is left to wait on.
    if (line.gone) {
      if (untilByte) return true;
      return line.port->sleepUntil(deadline) != WaitResult::Stopped;
    }
    WaitResult result = line.port->waitInput(deadline);
    if (result == WaitResult::Stopped) return false;
    if (result == WaitResult::Ready && !takeArrivals() && !line.gone) {
      Nanos breather = portNow() + kIdleWake;
      if (deadline != kNoDeadline && breather > deadline) breather = deadline;
      if (line.port->sleepUntil(breather) == WaitResult::Stopped) return false;
    }
  }
}

// Ends a receive with a fault report, keeping the address of the site that found the fault.
int receiveFault(Fault fault, FaultSite where = here()) {
  diagnoseLineFault(line.path, fault == Fault::CommunicationBufferOverflow ? LineTrouble::LostByte
                               : line.gone                                 ? LineTrouble::Gone
                                           : LineTrouble::LineError);
  (void)faultReport(fault, where);
  return kReceiveEnded;
}

// Ends a send with a fault report and its line on standard error.
bool sendFault(LineTrouble trouble, FaultSite where = here()) {
  diagnoseLineFault(line.path, trouble);
  return faultReport(Fault::DeviceIoError, where);
}

Nanos deadlineAfter(Nanos duration) {
  Nanos now = portNow();
  return duration >= kNoDeadline - now ? kNoDeadline : now + duration;
}

}  // namespace

bool openSerialLine(std::string_view devicePath, const char* journalDirectory) {
  line = SerialLine{};
  const size_t length = std::min(devicePath.size(), sizeof line.path - 1);
  std::memcpy(line.path, devicePath.data(), length);
  line.owned = openTtyPort(devicePath);
  if (line.owned == nullptr) return false;
  line.port = line.owned.get();
  line.open = true;
  // The journal is opened with the device's lock held: only the holder touches it.
  int error = 0;
  const JournalOpen opened =
      openJournal(line.journal, line.port->deviceNumber(), journalDirectory, error);
  if (opened == JournalOpen::Opened) {
    line.left = readJournal(line.journal);
  } else {
    diagnoseJournal(line.journal.path, opened == JournalOpen::NotAFile, error);
  }
  return true;
}

void openSerialLine(Port& port) {
  line = SerialLine{};
  line.port = &port;
  line.open = true;
}

RequestJournal& lineJournal() {
  return line.journal;
}

bool takeLeftRequest(JournalEntry& entry) {
  if (line.left.length == 0) return false;
  entry = line.left;
  line.left = JournalEntry{};
  return true;
}

void noteReplyOwed(bool owed) {
  line.replyOwed = owed;
}

bool serialLineOpen() {
  return line.open;
}

Nanos lineNow() {
  return line.port != nullptr ? portNow() : steadyNow();
}

bool sendByte(int value) {
  if (!line.open) return faultReport(Fault::DeviceIoError);
  if (!receiveUntil(deadlineAfter(kPacing + kPacingMargin), false)) return false;
  if (line.gone) return sendFault(LineTrouble::Gone);
  const Nanos giveUp = deadlineAfter(kWriteBound);
  for (;;) {
    long written = line.port->writeByte(static_cast<uint8_t>(value));
    if (written == 1) {
      traceSent(static_cast<uint8_t>(value));
      return true;
    }
    if (written == kPortGone || portNow() >= giveUp) {
      const bool stalled = written != kPortGone;
      line.gone = true;
      return sendFault(stalled ? LineTrouble::Stalled : LineTrouble::Gone);
    }
    if (line.port->waitOutput(giveUp) == WaitResult::Stopped) return false;
  }
}

int receiveByte(Nanos timeout) {
  if (!line.open) return receiveFault(Fault::DeviceIoError);
  return receiveByteBy(deadlineAfter(timeout));
}

int receiveByteBy(Nanos deadline) {
  if (!line.open) return receiveFault(Fault::DeviceIoError);
  // A loss among bytes already dropped as stale still spoils what follows: no reply is
  // awaited after it.
  if (line.count == 0 && line.lostByte) return receiveFault(Fault::CommunicationBufferOverflow);
  if (line.count == 0 && line.lineError) return receiveFault(Fault::DeviceIoError);
  line.awaitingReply = true;
  const bool received = receiveUntil(deadline, true);
  line.awaitingReply = false;
  if (!received) return kReceiveEnded;
  if (line.count == 0) {
    if (line.gone) return receiveFault(Fault::DeviceIoError);
    return kReceiveTimedOut;
  }
  // Both flags come before any waiting byte: the bytes that follow a loss are not the reply.
  if (line.lostByte) return receiveFault(Fault::CommunicationBufferOverflow);
  if (line.lineError) return receiveFault(Fault::DeviceIoError);
  int value = line.buffer[line.oldest];
  line.oldest = (line.oldest + 1) % kReceiveBufferSize;
  --line.count;
  return value;
}

size_t dropWaitingBytes() {
  const size_t dropped = line.count;
  line.count = 0;
  return dropped;
}

bool lineTroubled() {
  return line.lostByte || line.lineError || line.gone;
}

bool pauseOnLine(Nanos duration) {
  if (!line.open) return sleepFor(duration);
  return receiveUntil(deadlineAfter(duration), false);
}

Quiet discardUntilQuiet(Nanos quiet, Nanos giveUp) {
  if (!line.open) return Quiet::Reached;
  Nanos lastHeard = portNow();
  for (;;) {
    takeArrivals();
    if (line.count > 0) lastHeard = portNow();
    line.count = 0;
    if (line.gone) return Quiet::Reached;  // the next receive or send reports it
    if (portNow() - lastHeard >= quiet) return Quiet::Reached;
    if (portNow() >= giveUp) return Quiet::NotReached;
    const Nanos until = lastHeard + quiet < giveUp ? lastHeard + quiet : giveUp;
    if (!receiveUntil(until, true)) return Quiet::Ended;
  }
}

void closeSerialLine() {
  if (!line.open) return;
  if (line.replyOwed && !line.gone) {
    // The interface may still be sending. Settings restored now would let a device that
    // another process holds open with echo on send the late bytes back to the interface,
    // where an echoed status reply can read as a command frame. The wait is the quiet time
    // of the lead-in, bounded; a stop that ends the run ends no part of it.
    holdStops(true);
    (void)discardUntilQuiet(kLineQuiet, portNow() + kCloseQuietBound);
    holdStops(false);
  }
  line.replyOwed = false;
  closeJournal(line.journal);
  line.open = false;
  line.port->drain();
  line.port->close();
  line.owned.reset();
  line.port = nullptr;
}

double timeOfDay() {
  return static_cast<double>(lineNow()) / 1e9;
}
