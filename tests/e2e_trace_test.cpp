// SPDX-License-Identifier: MIT
// The line trace through the real program: every byte of an exchange in order with its time,
// and a byte that came before its request was complete marked as such.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "e2e_checks.h"

namespace {

// The lines of `text` split at line feeds.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(E2eTrace, ShowsEveryByteOfTheExchangeInOrderWithItsTime) {
  for (bool byEnvironment : {false, true}) {
    SCOPED_TRACE(byEnvironment ? "LAMPWRIGHT_TRACE=1" : "--trace");
    if (byEnvironment) setenv("LAMPWRIGHT_TRACE", "1", 1);
    Emulator emulator;
    ASSERT_TRUE(startEmulator(emulator, quickEmulator({})));
    RunResult result =
        runLampwright({.args = byEnvironment ? std::vector<std::string>{"--status"}
                                             : std::vector<std::string>{"--trace", "--status"},
                       .port = emulator.device});
    ByteRecord record = readRecord(emulator);
    unsetenv("LAMPWRIGHT_TRACE");
    EXPECT_EQ(result.out, kBanner + kStatusOk);
    std::vector<std::string> lines = linesOf(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].ends_with(": 600 bit/s 8N1, no flow control, no modem lines")) << lines[0];
    // Every byte of the record, with its direction, one line each and in the same order.
    std::vector<std::string> expected;
    for (const LineByte& b : record.bytes)
      expected.push_back((fromProgram(b) ? "sent     " : "received ") + hexText({b.value}));
    ASSERT_EQ(lines.size(), expected.size() + 1) << result.err;
    EXPECT_EQ(expected.size(), 17u + 12u);
    double last = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string& line = lines[i + 1];
      double ms = 0;
      char unit[8] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "lampwright: trace %lf %7s", &ms, unit), 2) << line;
      EXPECT_EQ(std::string(unit), "ms");
      EXPECT_GE(ms, last) << line;
      last = ms;
      EXPECT_TRUE(line.ends_with(" ms " + expected[i])) << line << " / " << expected[i];
    }
    // Sixteen lead-in bytes and the request code, paced 40 ms apart at the least.
    EXPECT_GE(last, 16 * 40.0);
  }
}

TEST(E2eTrace, MarksAByteThatCameBeforeItsRequestWasComplete) {
  // The far end of a pseudo-terminal played by the test: it answers the first lead-in byte
  // at once, then gives the status reply once a request code has come.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  std::thread far([master] {
    std::vector<uint8_t> first = readBytes(master, 1, 5);
    if (first.size() != 1) return;
    writeBytes(master, {0x55});
    for (;;) {
      std::vector<uint8_t> next = readBytes(master, 1, 5);
      if (next.size() != 1) return;
      if (next[0] == 0x04) break;
    }
    writeBytes(master, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x05, 0x0F, 0x01, 0x60, 0x75});
  });
  RunResult result = runLampwright({.args = {"--trace", "--status"}, .port = device});
  far.join();
  close(master);
  size_t early = 0;
  for (const std::string& line : linesOf(result.err)) {
    if (line.find("early") == std::string::npos) continue;
    ++early;
    EXPECT_TRUE(line.ends_with(" ms received 55 early: before its request was complete")) << line;
  }
  EXPECT_EQ(early, 1u) << result.err;
  // The stray byte is dropped and the request goes out again whole: the reply is read.
  EXPECT_TRUE(result.out.starts_with(kBanner + "Checking Interface...OK.")) << result.out;
  EXPECT_EQ(result.exitStatus, 0);
}
