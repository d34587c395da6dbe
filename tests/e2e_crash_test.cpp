// SPDX-License-Identifier: MIT
// Crashes and ends that the program cannot finish in order: the line's settings come back, no
// late reply byte is echoed to the interface, and a FIFO command file waits for its writer.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "e2e_checks.h"

namespace {

// How the run crashes: a signal sent from outside, or a fault from inside at a byte written.
struct Crash {
  const char* name;
  int signal;
  const char* inside;  // the preloaded shim's action, or nullptr for a signal sent by kill
};

void PrintTo(const Crash& c, std::ostream* os) {
  *os << c.name;
}

class CrashMidExchange : public ::testing::TestWithParam<Crash> {};

// The device is at 9600 baud with echo before the run (another program's settings); the run
// crashes in the middle of its command request, and the settings are those again after it.
TEST_P(CrashMidExchange, RestoresTheSettingsAndEndsWithTheSignal) {
  const Crash& c = GetParam();
  if (c.inside != nullptr && underSanitizer())
    GTEST_SKIP() << "the preloaded shim does not mix with the sanitizer runtime";
  // valgrind reports the fault the shim makes on purpose as the memory error it is.
  if (c.inside != nullptr && underValgrind()) GTEST_SKIP() << "a fault made on purpose";
  Emulator emulator;
  ASSERT_TRUE(startEmulator(emulator, realisticEmulator({})));
  const int held = open(emulator.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(held, &before), 0);
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  before.c_lflag |= ECHO;
  ASSERT_EQ(tcsetattr(held, TCSANOW, &before), 0);
  const size_t at = kStatusRequestBytes + kLeadInBytes + 3;
  ::Run run{.args = {"A", "3", "ON"}, .port = emulator.device};
  if (c.inside != nullptr) {
    run.env = {{"LD_PRELOAD", LAMPWRIGHT_LINE_SHIM},
               {"LAMPWRIGHT_SHIM_AT", std::to_string(at)},
               {"LAMPWRIGHT_SHIM_ACTION", c.inside}};
  }
  pid_t pid = 0;
  run.started = [&](pid_t started) { pid = started; };
  std::thread killer([&] {
    if (c.inside == nullptr && waitForBytes(emulator, Direction::FromProgram, at, 20))
      kill(pid, c.signal);
  });
  RunResult result = runLampwright(run);
  killer.join();
  EXPECT_EQ(result.signal, c.signal) << result.err;
  termios after{};
  ASSERT_EQ(tcgetattr(held, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  EXPECT_EQ(after.c_lflag & ICANON, before.c_lflag & ICANON);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(held);
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAtTheWireRate, CrashMidExchange,
    ::testing::Values(Crash{"SegvSent", SIGSEGV, nullptr}, Crash{"BusSent", SIGBUS, nullptr},
                      Crash{"IllSent", SIGILL, nullptr}, Crash{"FpeSent", SIGFPE, nullptr},
                      Crash{"TrapSent", SIGTRAP, nullptr}, Crash{"SysSent", SIGSYS, nullptr},
                      Crash{"AbortInside", SIGABRT, "abort"}, Crash{"SegvInside", SIGSEGV, "segv"},
                      Crash{"StackOverflowInside", SIGSEGV, "overflow"}),
    [](const ::testing::TestParamInfo<Crash>& info) { return std::string(info.param.name); });

// Another program holds the device open with echo on; the reply sync goes bad mid-reply, so
// the run ends while the interface still sends the rest and, a power-line time later, its
// report. Not one of those late bytes is echoed back onto the line.
TEST(EndWhileTheInterfaceTalksAtTheWireRate, NoLateByteIsEchoedToTheInterface) {
  Emulator emulator;
  // The interface's own timing: the report a second after the acknowledgement.
  ASSERT_TRUE(startEmulator(emulator, realisticEmulator({"--bad-sync", "ack:3"})));
  const int held = open(emulator.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  termios echoing{};
  ASSERT_EQ(tcgetattr(held, &echoing), 0);
  echoing.c_lflag |= ECHO;
  ASSERT_EQ(tcsetattr(held, TCSANOW, &echoing), 0);
  RunResult result = runLampwright({.args = {"A", "3", "ON"}, .port = emulator.device});
  EXPECT_NE(result.out.find(kNoSyncLine), std::string::npos) << result.out;
  // Time for anything still to come, and for an echo of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const ByteRecord record = readRecord(emulator);
  EXPECT_EQ(receivedBytes(record).size(), kStatusRequestBytes + kCommandRequestBytes)
      << hexText(receivedBytes(record));
  close(held);
}

// A FIFO as the command file, whose writer comes two seconds after the run began: the run
// waits for it and runs every command.
TEST(FifoCommandFile, WaitsForItsWriterAndRunsEveryCommand) {
  Emulator emulator;
  ASSERT_TRUE(startEmulator(emulator, quickEmulator({})));
  TempDir dir;
  const std::filesystem::path fifo = dir.path / "cmds.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    writeBytes(fd, std::vector<uint8_t>(kBatchFile.begin(), kBatchFile.end()));
    close(fd);
  });
  RunResult result =
      runLampwright({.args = {"@cmds.txt"}, .port = emulator.device, .dir = dir.path});
  writer.join();
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(result.out, kBanner + kStatusOk + kBatchHeading + kBatchA1On + kBatchA2Off +
                            kBatchA3Dim8 + kBatchClosing);
  EXPECT_GE(result.seconds, 2.0);
  expectOnlyRequested(readRecord(emulator), {kFrameA1On, kFrameA2Off, kFrameA3Dim8});
}

}  // namespace
