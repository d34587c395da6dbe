// SPDX-License-Identifier: MIT
// Fuzzes the status and immediate-command exchanges with arbitrary reply bytes and timing.
//
// Input: a flags byte (bit 0 batch mode, bits 1-2 and 3-4 the byte spacing of the two reply
// streams, bit 5 the device goes away, bit 6 a line error), the length of the first stream,
// the moment of the device fault in tenths of a second, the command to send, then the reply
// bytes: the first stream arrives after the status request, the rest after the first command.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/console.h"
#include "control/run_state.h"
#include "fake_port.h"
#include "link/command_exchange.h"
#include "link/protocol.h"
#include "link/serial.h"
#include "link/status_exchange.h"

namespace {

constexpr size_t kHeader = 4;
constexpr Nanos kMillis = 1'000'000;
// Wait class of each reply stream: all at once, the wire rate, past the quiet time after an
// abandoned exchange, past the reply bound.
constexpr Nanos kSpacings[4] = {0, 17 * kMillis, 700 * kMillis, 10'500 * kMillis};

// Frames of accepted commands, each with its right checksum.
CommandFrame frameNumber(int n) {
  static const CommandFrame kFrames[] = {
      {0x85, 0x60, 0x00, 0x20, 0}, {0x02, 0xC0, 0x80, 0x00, 0}, {0x03, 0x60, 0xFF, 0xFF, 0},
      {0x05, 0x10, 0xFF, 0xFF, 0}, {0xF5, 0x00, 0x01, 0x00, 0},
  };
  CommandFrame frame = kFrames[n % 5];
  frame.checksum = frameChecksum(frame);
  return frame;
}

std::vector<uint8_t> requestBytes(const CommandFrame* frame) {
  std::vector<uint8_t> bytes(kLeadInLength, kLeadInByte);
  if (frame == nullptr) {
    bytes.push_back(kStatusRequest);
    return bytes;
  }
  bytes.push_back(kImmediateCommand);
  for (int value :
       {frame->function, frame->house, frame->units9to16, frame->units1to8, frame->checksum})
    bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Every byte written from `from` on is a prefix of `expected`, and all of it when `whole`.
void checkWritten(const FakePort& port, size_t from, const std::vector<uint8_t>& expected,
                  bool whole) {
  std::vector<uint8_t> written = port.writtenBytes();
  check(written.size() >= from);
  std::vector<uint8_t> tail(written.begin() + static_cast<long>(from), written.end());
  check(tail.size() <= expected.size());
  check(std::equal(tail.begin(), tail.end(), expected.begin()));
  if (whole) check(tail.size() == expected.size());
}

// A run ended by the exchange: stop rule (1) or a fault report (255), never success.
void checkEnded() {
  check(run.end.requested);
  check(run.end.status == 1 || run.end.status == 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint8_t flags = data[0];
  const bool batch = (flags & 1) != 0;
  const Nanos firstSpacing = kSpacings[(flags >> 1) & 3];
  const Nanos secondSpacing = kSpacings[(flags >> 3) & 3];
  const bool deviceGoes = (flags & 0x20) != 0;
  const bool lineError = (flags & 0x40) != 0;
  const std::vector<uint8_t> replies(data + kHeader, data + size);
  const size_t split = std::min<size_t>(data[1], replies.size());
  const std::vector<uint8_t> first(replies.begin(), replies.begin() + static_cast<long>(split));
  const std::vector<uint8_t> second(replies.begin() + static_cast<long>(split), replies.end());

  std::string out;
  resetRunState();
  commandFrame = CommandFrame{};
  console = Console{};
  console.capture = &out;

  FakePort port;
  const Nanos faultAt = FakePort::kStart + data[2] * 100 * kMillis;
  if (deviceGoes) port.goneAt(faultAt);
  if (lineError) port.lineErrorAt(faultAt);
  const std::vector<uint8_t> statusRequest = requestBytes(nullptr);
  port.answerAfterWrites(statusRequest.size(), first, 0, firstSpacing);
  const CommandFrame frame = frameNumber(data[3]);
  const std::vector<uint8_t> command = requestBytes(&frame);
  port.answerAfterWrites(statusRequest.size() + command.size(), second, 0, secondSpacing);
  openSerialLine(port);

  StatusReply reply;
  const bool statusGoesOn = queryStatus(reply);
  checkWritten(port, 0, statusRequest, statusGoesOn);
  if (!statusGoesOn) {
    checkEnded();
  } else {
    check(!run.end.requested);
    // A status reply that passed came whole, in sync, with a matching checksum.
    check(first.size() >= 12);
    for (size_t i = 0; i < 6; ++i) check(first[i] == 0xFF);
    check(reply.baseHouseCode == first[10] && reply.checksum == first[11]);
    check(statusChecksum(reply) == reply.checksum);

    // Batch mode begins after the status display, as in the program flow.
    run.batchMode = batch;
    // Batch mode makes two commands: the second shows whether the first left the line clean.
    const int commands = batch ? 2 : 1;
    const bool timely =
        firstSpacing <= kSpacings[1] && secondSpacing <= kSpacings[1] && !deviceGoes && !lineError;
    for (int k = 0; k < commands; ++k) {
      const size_t before = port.writtenBytes().size();
      int ack = 0;
      const bool sent = sendImmediateCommand(frame, ack);
      checkWritten(port, before, command, sent);
      if (!sent) {
        checkEnded();
        if (batch) check(run.end.status == 255);
        break;
      }
      check(ack >= kNoAcknowledgement && ack <= 0xFF);
      if (k == 0 && timely && ack != kNoAcknowledgement) {
        // The reply is read from the bytes in the order they came, none dropped before it.
        std::vector<uint8_t> heard(first.begin() + 12, first.end());
        heard.insert(heard.end(), second.begin(), second.end());
        check(heard.size() >= 7);
        for (size_t i = 0; i < 6; ++i) check(heard[i] == 0xFF);
        check(ack == heard[6]);
      }
      CommandFrame reported = frame;
      if (!readCommandReport(reported, ack)) {
        checkEnded();
        if (batch) check(run.end.status == 255);
        break;
      }
      check(!run.end.requested);
      if (ack == kNoAcknowledgement || ack != kAcknowledged) {
        check(reported.function == frame.function && reported.house == frame.house);
      }
    }
  }
  check(console.column >= 1 && console.column <= kLineWidth + 1);
  closeSerialLine();
  check(port.closes == 1);
  // The port flags a wait that could last for ever as a test failure.
  check(!::testing::Test::HasFailure());
  return 0;
}
