// SPDX-License-Identifier: MIT
// Runs started together on one line take turns: every one completes, and the exchanges of
// one run never fall between those of another.
#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include "e2e_checks.h"

namespace {

class RunsAtOnce : public ::testing::TestWithParam<int> {};

// The frame of A <unit> ON, for units 1 to 8.
std::string frameOfUnit(int unit) {
  const int bit = 0x80 >> (unit - 1);
  return hexText({0x02, 0x60, 0x00, static_cast<uint8_t>(bit),
                  static_cast<uint8_t>((0x02 + 0x60 + bit) & 0xFF)});
}

TEST_P(RunsAtOnce, AllCompleteOneAfterAnother) {
  const int runs = GetParam();
  Emulator emulator;
  ASSERT_TRUE(startEmulator(emulator, quickEmulator({})));
  std::vector<RunResult> results(runs);
  std::latch start(runs);
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = runLampwright(
          {.args = {"A", std::to_string(i + 1), "ON"}, .port = emulator.device, .timeout = 90});
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> expectedFrames;
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    EXPECT_EQ(results[i].exitStatus, 0);
    EXPECT_EQ(results[i].out, kBanner + kStatusOk + "\r\nSending command:\r\n   Housecode: A\r\n" +
                                  "   Module   : " + std::to_string(i + 1) +
                                  "\r\n   Function : ON\r\n" + kAcknowledgedLines);
    expectedFrames.insert(frameOfUnit(i + 1));
  }

  // Each run's status request is followed at once by its own command, every request whole.
  ByteRecord record = readRecord(emulator);
  std::vector<Request> found = requests(record);
  ASSERT_EQ(found.size(), 2u * runs);
  std::set<std::string> frames;
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].leadIn, 16) << "request " << i;
    EXPECT_EQ(found[i].code, i % 2 == 0 ? 0x04 : 0x01) << "request " << i;
    if (found[i].code == 0x01) frames.insert(hexText(found[i].frame));
  }
  EXPECT_EQ(frames, expectedFrames);
  EXPECT_EQ(receivedBytes(record).size(), 39u * runs);
  // The interface never saw a request broken off or a byte out of place.
  for (const std::string& note : record.notes) {
    EXPECT_EQ(note.find("abandoned"), std::string::npos) << note;
    EXPECT_EQ(note.find("unexpected"), std::string::npos) << note;
  }
}

INSTANTIATE_TEST_SUITE_P(SameLine, RunsAtOnce, ::testing::Values(2, 4, 8));

}  // namespace
