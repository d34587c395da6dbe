// SPDX-License-Identifier: MIT
// An in-process serial port for tests, with a fake steady clock that only its waits advance.
//
// Use:
//   FakePort port;                                  // clock starts at FakePort::kStart
//   port.answerAfterWrites(17, statusReplyBytes);   // arrives once 17 bytes have gone out
//   port.arriveAt(port.now, {0x42});                // already waiting when the line opens
//   port.select();                                  // openSerialLine now uses this port
//   ... openSerialLine(""), exchanges ...
//   port.writtenBytes(), port.written[i].at         // what went out, and when (fake time)
//   FakePort::deselect();                           // back to the real device
//
// Waits advance `now` to the next scripted event or to their deadline, so a test that waits
// ten seconds takes no time. A wait without a deadline and nothing scripted fails the test and
// makes the device go away, so a faulty exchange cannot hang the test run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "link/port.h"
#include "link/serial.h"

struct FakePort {
  // Fake time at which the clock starts.
  static constexpr Nanos kStart = 1'000'000'000'000;

  // One byte the line code wrote, with the fake time it went out.
  struct Written {
    uint8_t value;
    Nanos at;
  };

  Nanos now = kStart;            // the fake steady clock
  std::vector<Written> written;  // every byte written, in order
  int drains = 0;                // drain calls
  int closes = 0;                // close calls
  // Called after every written byte; may script arrivals in answer.
  std::function<void(FakePort&, uint8_t)> onWrite;

  // `bytes` arrive from `at` on, `spacing` apart.
  void arriveAt(Nanos at, const std::vector<uint8_t>& bytes, Nanos spacing = 0);
  // `bytes` arrive `delay` after the `count`-th written byte (counting from 1), `spacing` apart.
  void answerAfterWrites(size_t count, const std::vector<uint8_t>& bytes, Nanos delay = 0,
                         Nanos spacing = 0);
  // The port counts a line error (overrun, framing error or break) at `at`.
  void lineErrorAt(Nanos at);
  // The device goes away at `at`: reads and writes fail from then on.
  void goneAt(Nanos at);

  // The written byte values, in order.
  std::vector<uint8_t> writtenBytes() const;
  // Bytes scripted to arrive that nobody has read yet (those already due included).
  size_t unreadBytes() const { return arrivals.size(); }

  // The operations table that points at this port.
  PortBackend backend();
  // Makes openSerialLine use this port (it must outlive the line).
  void select();
  // Makes openSerialLine use the real device again.
  static void deselect();

  // Scripted state, read by the port operations.
  std::multimap<Nanos, uint8_t> arrivals;
  std::vector<Nanos> lineErrors;
  Nanos goneFrom = INT64_MAX;
  struct PendingAnswer {
    size_t count;
    std::vector<uint8_t> bytes;
    Nanos delay;
    Nanos spacing;
  };
  std::vector<PendingAnswer> answers;
  PortBackend table;
};

#include "fixtures.h"

// A captured console, a fresh run record and the serial line open on a fresh `port`.
class FakeLineTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    out.clear();  // a table of cases runs TearDown and SetUp again for each case
    port = FakePort{};
    port.select();
    ASSERT_TRUE(openSerialLine(""));
  }
  void TearDown() override {
    closeSerialLine();
    FakePort::deselect();
    ConsoleTest::TearDown();
  }
  FakePort port;
};
