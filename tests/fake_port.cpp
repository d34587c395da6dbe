// SPDX-License-Identifier: MIT
// The in-process port: scripted arrivals on a fake clock and a record of what was written.
#include "fake_port.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

FakePort& self(void* context) {
  return *static_cast<FakePort*>(context);
}

Nanos fakeNow(void* context) {
  return self(context).now;
}

WaitResult fakeWaitInput(void* context, Nanos deadline) {
  FakePort& port = self(context);
  if (port.now >= port.goneFrom) return WaitResult::Ready;
  Nanos next = port.goneFrom;
  if (!port.arrivals.empty()) next = std::min(next, port.arrivals.begin()->first);
  if (next <= port.now) return WaitResult::Ready;
  if (next <= deadline) {
    port.now = next;
    return WaitResult::Ready;
  }
  if (deadline == kNoDeadline) {
    ADD_FAILURE() << "the line waits for ever for a byte that is not scripted";
    port.goneFrom = port.now;
    return WaitResult::Ready;
  }
  port.now = std::max(port.now, deadline);
  return WaitResult::Timeout;
}

WaitResult fakeSleepUntil(void* context, Nanos deadline) {
  FakePort& port = self(context);
  if (deadline != kNoDeadline) port.now = std::max(port.now, deadline);
  return WaitResult::Timeout;
}

long fakeRead(void* context, uint8_t* buffer, size_t size) {
  FakePort& port = self(context);
  if (port.now >= port.goneFrom) return kPortGone;
  size_t n = 0;
  while (n < size && !port.arrivals.empty() && port.arrivals.begin()->first <= port.now) {
    buffer[n++] = port.arrivals.begin()->second;
    port.arrivals.erase(port.arrivals.begin());
  }
  return static_cast<long>(n);
}

long fakeWrite(void* context, uint8_t value) {
  FakePort& port = self(context);
  if (port.now >= port.goneFrom) return kPortGone;
  port.written.push_back({value, port.now});
  for (const FakePort::PendingAnswer& answer : port.answers) {
    if (answer.count == port.written.size()) {
      port.arriveAt(port.now + answer.delay, answer.bytes, answer.spacing);
    }
  }
  if (port.onWrite) port.onWrite(port, value);
  return 1;
}

WaitResult fakeWaitOutput(void*, Nanos) {
  return WaitResult::Ready;
}

long fakeLineErrors(void* context) {
  FakePort& port = self(context);
  return std::count_if(port.lineErrors.begin(), port.lineErrors.end(),
                       [&](Nanos at) { return at <= port.now; });
}

void fakeDrain(void* context) {
  ++self(context).drains;
}

void fakeClose(void* context) {
  ++self(context).closes;
}

}  // namespace

void FakePort::arriveAt(Nanos at, const std::vector<uint8_t>& bytes, Nanos spacing) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    arrivals.emplace(at + static_cast<Nanos>(i) * spacing, bytes[i]);
  }
}

void FakePort::answerAfterWrites(size_t count, const std::vector<uint8_t>& bytes, Nanos delay,
                                 Nanos spacing) {
  answers.push_back({count, bytes, delay, spacing});
}

void FakePort::lineErrorAt(Nanos at) {
  lineErrors.push_back(at);
}

void FakePort::goneAt(Nanos at) {
  goneFrom = at;
}

std::vector<uint8_t> FakePort::writtenBytes() const {
  std::vector<uint8_t> values;
  for (const Written& byte : written) values.push_back(byte.value);
  return values;
}

PortBackend FakePort::backend() {
  PortBackend port;
  port.context = this;
  port.now = fakeNow;
  port.waitInput = fakeWaitInput;
  port.sleepUntil = fakeSleepUntil;
  port.readBytes = fakeRead;
  port.writeByte = fakeWrite;
  port.waitOutput = fakeWaitOutput;
  port.lineErrors = fakeLineErrors;
  port.drain = fakeDrain;
  port.close = fakeClose;
  return port;
}

void FakePort::select() {
  table = backend();
  useInProcessPort(&table);
}

void FakePort::deselect() {
  useInProcessPort(nullptr);
}
