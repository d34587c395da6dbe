// SPDX-License-Identifier: MIT
// The program against a misbehaving interface: every run ends with a clear message and an
// honest exit status, and nothing reaches the line that the command text did not ask for.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "e2e_checks.h"

namespace {

// One run against an emulator playing a fault.
struct Scenario {
  std::string name;
  std::vector<std::string> emulator;  // fault options of the emulator
  bool batch;                         // run @CMDS.TXT (kBatchFile) instead of A 3 ON
  std::string console;                // the console after the banner, exactly
  int exitStatus;
  std::vector<std::string> frames;  // the immediate commands that reach the interface
  double atLeast = 0;               // least run time, for faults found by a wait's bound
  bool consoleStartOnly = false;    // `console` is the start; a fault report `fault` ends it
  std::string fault = {};
  bool realistic = false;   // the wire rate and the default power-line time, not --fast
  bool deviceGone = false;  // the device goes away: standard error says so
};

// Scenarios print as their names in test output.
void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

const std::string kCheckFailedNoSync = "Checking Interface...\r\n" + kNoSyncLine;
const std::string kSingleNoSync = kStatusOk + kEchoA3On + "\r\n" + kNoSyncLine;
const std::string kSingleRejected = kStatusOk + kEchoA3On + "\r\n" + kRejectedLine;
const std::string kBatchStart = kStatusOk + kBatchHeading;

std::vector<Scenario> scenarios() {
  std::vector<Scenario> table = {
      {"Clean", {}, false, kStatusOk + kEchoA3On + kAcknowledgedLines, 0, {kFrameA3On}},
      {"Silent", {"--silent"}, false, kCheckFailedNoSync, 1, {}, 10},
      {"BadReportSyncIsAccepted",
       {"--bad-sync", "report:2"},
       false,
       kStatusOk + kEchoA3On + kAcknowledgedLines,
       0,
       {kFrameA3On}},
      {"CutAckOfFirstFieldOnly",
       {"--cut", "ack:3:1"},
       true,
       kBatchStart + kBatchA1On + "\r\n" + kNoSyncLine + kBatchA2Off + kBatchA3Dim8 + kBatchClosing,
       1,
       {kFrameA1On, kFrameA2Off, kFrameA3Dim8},
       10},
      {"BadAckSyncOfFirstFieldOnly",
       {"--bad-sync", "ack:4:1"},
       true,
       kBatchStart + kBatchA1On + "\r\n" + kNoSyncLine + kBatchA2Off + kBatchA3Dim8 + kBatchClosing,
       1,
       {kFrameA1On, kFrameA2Off, kFrameA3Dim8}},
      {"DeviceGoneAtFirstCommand",
       {"--exit-after", "0"},
       true,
       kBatchStart + kBatchA1On + faultReportLine("Device I/O error"),
       255,
       {kFrameA1On},
       0,
       false,
       {},
       false,
       true},
      // Whether the hang-up is met in the report or in the pause after it is up to the kernel,
      // so only the start and the end of the console are fixed.
      {"DeviceGoneInTheMiddleOfABatch",
       {"--exit-after", "1"},
       true,
       kBatchStart + kBatchA1On,
       255,
       {kFrameA1On},
       0,
       true,
       "Device I/O error",
       false,
       true},
  };
  for (int n = 0; n < 12; ++n)
    table.push_back({"CutStatusAfter" + std::to_string(n),
                     {"--cut", "status:" + std::to_string(n)},
                     false,
                     kCheckFailedNoSync,
                     1,
                     {},
                     10});
  for (int n = 0; n < 7; ++n)
    table.push_back({"CutAckAfter" + std::to_string(n),
                     {"--cut", "ack:" + std::to_string(n)},
                     false,
                     kSingleNoSync,
                     1,
                     {kFrameA3On},
                     10});
  for (int n = 1; n <= 6; ++n) {
    table.push_back({"BadStatusSyncByte" + std::to_string(n),
                     {"--bad-sync", "status:" + std::to_string(n)},
                     false,
                     kCheckFailedNoSync,
                     1,
                     {}});
    table.push_back({"BadAckSyncByte" + std::to_string(n),
                     {"--bad-sync", "ack:" + std::to_string(n)},
                     false,
                     kSingleNoSync,
                     1,
                     {kFrameA3On}});
  }
  for (const char* ack : {"0", "2"}) {
    const std::string value = ack;
    table.push_back(
        {"RejectedWith" + value, {"--reject", value}, false, kSingleRejected, 1, {kFrameA3On}});
    table.push_back({"RejectedWith" + value + "NoReport",
                     {"--reject", value, "--no-report"},
                     false,
                     kSingleRejected,
                     1,
                     {kFrameA3On}});
    // In a batch the rejection is told and the next field goes on, report or none.
    for (bool report : {true, false}) {
      std::vector<std::string> options = {"--reject", "2:" + value};
      if (!report) options.push_back("--no-report");
      table.push_back({"BatchSecondRejectedWith" + value + (report ? "" : "NoReport"),
                       options,
                       true,
                       kBatchStart + kBatchA1On + kBatchA2Off + "\r\n" + kRejectedLine +
                           kBatchA3Dim8 + kBatchClosing,
                       1,
                       {kFrameA1On, kFrameA2Off, kFrameA3Dim8}});
    }
  }
  // Rows where what happens between replies matters run again with the interface's own
  // timing: replies at the wire rate, the command report a second after the acknowledgement.
  for (const char* name :
       {"Clean", "BadReportSyncIsAccepted", "CutAckOfFirstFieldOnly", "BadAckSyncOfFirstFieldOnly",
        "DeviceGoneInTheMiddleOfABatch", "CutAckAfter3", "BadAckSyncByte2", "RejectedWith0",
        "RejectedWith2NoReport", "BatchSecondRejectedWith0", "BatchSecondRejectedWith2NoReport"}) {
    for (const Scenario& row : std::vector<Scenario>(table)) {
      if (row.name != name) continue;
      Scenario slow = row;
      slow.name += "AtWireRate";
      slow.realistic = true;
      table.push_back(slow);
    }
  }
  return table;
}

class FaultScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultScenario, EndsWithItsMessageAndStatusAndSendsOnlyWhatWasAsked) {
  const Scenario& s = GetParam();
  Emulator emulator;
  ASSERT_TRUE(startEmulator(
      emulator, s.realistic ? realisticEmulator(s.emulator) : quickEmulator(s.emulator)));
  TempDir dir;
  dir.write("cmds.txt", kBatchFile);
  ::Run settings{.args = s.batch ? std::vector<std::string>{"@cmds.txt"}
                                 : std::vector<std::string>{"A", "3", "ON"},
                 .port = emulator.device,
                 .dir = dir.path,
                 .timeout = 60};
  RunResult result = runLampwright(settings);
  const std::string out = maskFaultAddresses(result.out);
  if (s.consoleStartOnly) {
    const std::string start = kBanner + s.console, end = faultReportLine(s.fault);
    EXPECT_EQ(out.substr(0, start.size()), start) << out;
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
    EXPECT_EQ(out.find("have been processed."), std::string::npos);
  } else {
    EXPECT_EQ(out, kBanner + s.console);
  }
  // Every fault of the port is explained on standard error, an unplugged device included.
  EXPECT_EQ(result.err, s.deviceGone ? "lampwright: " + emulator.device +
                                           ": the device went away (unplugged?)\n"
                                     : "");
  EXPECT_EQ(result.exitStatus, s.exitStatus);
  EXPECT_GE(result.seconds, s.atLeast);
  expectOnlyRequested(readRecord(emulator), s.frames, s.realistic);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

// Random bytes in place of every reply, many seeds at once: each run must end by itself with
// a message that says how, an exit status of 0, 1 or 255, and no frame it was not asked for.
class RandomReplies : public ::testing::TestWithParam<int> {};

constexpr int kSeedsPerShard = 32;
constexpr int kThreadsPerShard = 8;

// The last line of `out`, which must end with a line end.
std::string lastLine(const std::string& out) {
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) return "(no line end)";
  const size_t start = out.rfind("\r\n", out.size() - 3);
  return out.substr(start == std::string::npos ? 0 : start + 2);
}

void runSeed(int seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const bool batch = seed % 2 == 1;
  Emulator emulator;
  ASSERT_TRUE(startEmulator(emulator, quickEmulator({"--random", std::to_string(seed)})));
  TempDir dir;
  dir.write("cmds.txt", kBatchFile);
  RunResult result = runLampwright({.args = batch ? std::vector<std::string>{"@cmds.txt"}
                                                  : std::vector<std::string>{"A", "3", "ON"},
                                    .port = emulator.device,
                                    .dir = dir.path,
                                    .timeout = 60});
  const std::string out = maskFaultAddresses(result.out);
  EXPECT_EQ(out.substr(0, kBanner.size() + 21), kBanner + "Checking Interface...");
  const std::string last = lastLine(out);
  const bool fault = last.find(" in module LAMPWRT2 at address XXXX:XXXX") != std::string::npos;
  const bool error = last.rfind("ERROR: ", 0) == 0;
  const bool done = out.find(batch ? kBatchClosing : kAcknowledgedLines) != std::string::npos;
  EXPECT_TRUE(fault || error || done) << "unclear end: " << out;
  const int expected = fault ? 255 : done && out.find("ERROR") == std::string::npos ? 0 : 1;
  EXPECT_EQ(result.exitStatus, expected) << out;
  // Frames only of the command text, in its order.
  const std::vector<std::string> asked =
      batch ? std::vector<std::string>{kFrameA1On, kFrameA2Off, kFrameA3Dim8}
            : std::vector<std::string>{kFrameA3On};
  ByteRecord record = readRecord(emulator);
  std::vector<std::string> sent = commandFrames(record);
  ASSERT_LE(sent.size(), asked.size());
  expectOnlyRequested(record, std::vector<std::string>(asked.begin(), asked.begin() + sent.size()));
}

TEST_P(RandomReplies, EveryRunEndsClearlyAndSendsNoStrayFrame) {
  std::atomic<int> next{GetParam() * kSeedsPerShard};
  const int end = next + kSeedsPerShard;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadsPerShard; ++t) {
    threads.emplace_back([&] {
      for (int seed = next++; seed < end; seed = next++) runSeed(seed);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// 4 shards of 32 seeds: 128 seeds, spread by ctest.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomReplies, ::testing::Range(0, 4));

// A flood larger than the receive buffer, arriving while the status request is still going
// out, so that none of it has been read when the reply is: the lost bytes are reported.
TEST(FaultFlood, FloodBeyondTheReceiveBufferIsCommunicationBufferOverflow) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string device = ttyname(slave);
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  std::vector<uint8_t> heard;
  std::thread interface([&] {
    // At the first lead-in byte: 600 bytes of 0xFF, far more than the 512 the line keeps.
    heard = readBytes(master, 1, 10);
    writeBytes(master, std::vector<uint8_t>(600, 0xFF));
    std::vector<uint8_t> rest = readBytes(master, 64, 3);
    heard.insert(heard.end(), rest.begin(), rest.end());
  });
  RunResult result = runLampwright({.args = {"A", "3", "ON"}, .port = device, .timeout = 10});
  interface.join();
  close(slave);
  close(master);
  EXPECT_EQ(maskFaultAddresses(result.out),
            kBanner + "Checking Interface..." + faultReportLine("Communication-buffer overflow"));
  EXPECT_EQ(result.err,
            "lampwright: " + device + ": a received byte was lost (the receive buffer was full)\n");
  EXPECT_EQ(result.exitStatus, 255);
  std::vector<uint8_t> request(16, 0xFF);
  request.push_back(0x04);
  EXPECT_EQ(hexText(heard), hexText(request));
}

}  // namespace
