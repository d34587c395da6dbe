// SPDX-License-Identifier: MIT
// The serial line: the 512-byte receive buffer filled by every wait, paced sending, the close.
#include "link/serial.h"

#include <cstddef>
#include <cstdint>

#include "control/fault.h"
#include "control/run_state.h"
#include "link/port.h"
#include "link/trace.h"
#include "link/tty_port.h"

namespace {

constexpr size_t kReceiveBufferSize = 512;
// How long a byte may wait for room in the port's output before the device counts as gone.
constexpr Nanos kWriteBound = 10'000'000'000;
// Longest discardUntilQuiet: an interface that never falls silent cannot hold the program.
constexpr Nanos kDiscardBound = 10'000'000'000;
// Added to every pacing wait: a byte handed to the port reaches the wire after a latency that
// varies by tens of microseconds from byte to byte (the driver's work queue, the adapter), and
// the wire is where the bytes must stand at least the pacing time apart.
constexpr Nanos kPacingMargin = 200'000;
// Breather after a wake-up that brought nothing, so a misbehaving device cannot make us spin.
constexpr Nanos kIdleWake = 1'000'000;

struct SerialLine {
  bool open = false;
  PortBackend port;
  uint8_t buffer[kReceiveBufferSize] = {};
  size_t oldest = 0;  // index of the oldest waiting byte
  size_t count = 0;   // bytes waiting
  bool lostByte = false;
  bool lineError = false;
  bool gone = false;
};

SerialLine line;
const PortBackend* inProcessPort = nullptr;

Nanos portNow() {
  return line.port.now(line.port.context);
}

// Moves every byte the port holds into the receive buffer, dropping those that find it full.
// True when at least one byte came.
bool takeArrivals() {
  bool any = false;
  while (!line.gone) {
    uint8_t chunk[256];
    long n = line.port.readBytes(line.port.context, chunk, sizeof chunk);
    if (n == kPortGone) {
      line.gone = true;
      break;
    }
    if (n <= 0) break;
    any = true;
    for (long i = 0; i < n; ++i) {
      traceReceived(chunk[i], traceSending());
      if (line.count == kReceiveBufferSize) {
        line.lostByte = true;
        continue;
      }
      line.buffer[(line.oldest + line.count) % kReceiveBufferSize] = chunk[i];
      ++line.count;
    }
  }
  if (line.port.lineErrors(line.port.context) != 0) line.lineError = true;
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
      return line.port.sleepUntil(line.port.context, deadline) != WaitResult::Stopped;
    }
    WaitResult result = line.port.waitInput(line.port.context, deadline);
    if (result == WaitResult::Stopped) return false;
    if (result == WaitResult::Ready && !takeArrivals() && !line.gone) {
      Nanos breather = portNow() + kIdleWake;
      if (deadline != kNoDeadline && breather > deadline) breather = deadline;
      if (line.port.sleepUntil(line.port.context, breather) == WaitResult::Stopped) return false;
    }
  }
}

// Ends a receive with a fault report, keeping the address of the site that found the fault.
int receiveFault(Fault fault, FaultSite where = here()) {
  (void)faultReport(fault, where);
  return kReceiveEnded;
}

Nanos deadlineAfter(Nanos duration) {
  Nanos now = portNow();
  return duration >= kNoDeadline - now ? kNoDeadline : now + duration;
}

}  // namespace

void useInProcessPort(const PortBackend* port) {
  inProcessPort = port;
}

bool openSerialLine(const std::string& path) {
  line = SerialLine{};
  if (inProcessPort != nullptr) {
    line.port = *inProcessPort;
  } else if (!openTtyPort(line.port, path)) {
    return false;
  }
  line.open = true;
  return true;
}

bool serialLineOpen() {
  return line.open;
}

bool sendByte(int value) {
  TraceSending sending;
  if (!line.open) return faultReport(Fault::DeviceIoError);
  if (!receiveUntil(deadlineAfter(kPacing + kPacingMargin), false)) return false;
  if (line.gone) return faultReport(Fault::DeviceIoError);
  const Nanos giveUp = deadlineAfter(kWriteBound);
  for (;;) {
    long written = line.port.writeByte(line.port.context, static_cast<uint8_t>(value));
    if (written == 1) {
      traceSent(static_cast<uint8_t>(value));
      return true;
    }
    if (written == kPortGone || portNow() >= giveUp) {
      line.gone = true;
      return faultReport(Fault::DeviceIoError);
    }
    if (line.port.waitOutput(line.port.context, giveUp) == WaitResult::Stopped) return false;
  }
}

int receiveByte(Nanos timeout) {
  if (!line.open) return receiveFault(Fault::DeviceIoError);
  if (!receiveUntil(deadlineAfter(timeout), true)) return kReceiveEnded;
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

bool pauseOnLine(Nanos duration) {
  if (!line.open) return sleepFor(duration);
  return receiveUntil(deadlineAfter(duration), false);
}

bool discardUntilQuiet(Nanos quiet) {
  if (!line.open) return true;
  const Nanos giveUp = deadlineAfter(kDiscardBound);
  Nanos lastHeard = portNow();
  for (;;) {
    takeArrivals();
    if (line.count > 0) lastHeard = portNow();
    // What is dropped on purpose was not lost.
    line.count = 0;
    line.lostByte = false;
    Nanos until = lastHeard + quiet < giveUp ? lastHeard + quiet : giveUp;
    if (portNow() >= until || line.gone) return true;
    if (!receiveUntil(until, true)) return false;
  }
}

void closeSerialLine() {
  if (!line.open) return;
  line.open = false;
  line.port.drain(line.port.context);
  line.port.close(line.port.context);
}

double timeOfDay() {
  Nanos now = line.open                  ? portNow()
              : inProcessPort != nullptr ? inProcessPort->now(inProcessPort->context)
                                         : steadyNow();
  return static_cast<double>(now) / 1e9;
}
