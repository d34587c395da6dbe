// SPDX-License-Identifier: MIT
// End-to-end harness: the emulator as a child process, runs of the real program, the byte record.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "control/flow.h"
#include "control/version.h"
#include "fixtures.h"

// The five banner lines every run prints first.
inline const std::string kBanner = "\r\nLampwright - Version " + std::string(kProjectVersion) +
                                   "\r\n" + kNoticeLine +
                                   "\r\n=================================\r\n\r\n";

// A running lampwright-emu with its own temporary directory, record and log.
struct Emulator {
  pid_t pid = -1;
  std::string device;            // the pseudo-terminal to use as LAMPWRIGHT_PORT
  TempDir dir;                   // holds record.txt and log.txt
  std::filesystem::path record;  // the emulator's --record file
  std::filesystem::path log;     // its --log file (power-line events, pictures)
  Emulator() = default;
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  ~Emulator();
};

// Starts the emulator with `options` plus --record and --log in its directory and waits for
// its device path; false (with a test failure added) when it does not come up.
[[nodiscard]] bool startEmulator(Emulator& emulator, const std::vector<std::string>& options);

// Sends SIGTERM and reaps the emulator; its exit status, or -1 when it was not running.
int stopEmulator(Emulator& emulator);

// Waits up to `seconds` for the emulator to exit on its own; its exit status, or -1.
int waitEmulatorExit(Emulator& emulator, double seconds);

// One run of lampwright: what to start and how.
struct Run {
  std::vector<std::string> args = {};
  std::string port = {};            // LAMPWRIGHT_PORT; empty leaves it unset
  std::filesystem::path dir = {};   // working directory; empty keeps the current one
  std::string input = "/dev/null";  // file on standard input
  double timeout = 30;              // seconds; then the run is killed and the test fails
  int signal = 0;                   // a signal to send after `signalAfter` seconds (0: none)
  double signalAfter = 0;
};

// What a run left behind.
struct RunResult {
  std::string out;          // standard output, byte for byte
  std::string err;          // standard error
  int exitStatus = -1;      // exit status, or -1 when a signal ended it
  int signal = 0;           // the signal that ended it, or 0
  double seconds = 0;       // wall time from start to exit
  int64_t startMicros = 0;  // start on the monotonic clock, in the record's microseconds
  bool timedOut = false;
};

// Runs LAMPWRIGHT_BINARY as `run` says and collects its output and end.
RunResult runLampwright(const Run& run);

// One byte of the record: when, which way, what.
struct LineByte {
  int64_t micros = 0;     // monotonic clock, microseconds
  bool received = false;  // true: lampwright sent it; false: the emulator did
  uint8_t value = 0;
};

// The emulator's record: every byte, and the notes on requests and power-line events.
struct Record {
  std::vector<LineByte> bytes;
  std::vector<std::string> notes;  // "status request, lead-in 16", "power line A3 DIM 8", ...
};

// Reads the emulator's record once it has stopped growing.
Record readRecord(const Emulator& emulator);

// The values of the bytes lampwright put on the line, in order.
std::vector<uint8_t> receivedBytes(const Record& record);

// The values of the bytes the emulator sent, in order.
std::vector<uint8_t> sentBytes(const Record& record);

// The received bytes with their times.
std::vector<LineByte> receivedTimed(const Record& record);

// A request lampwright made: its lead-in length, code, frame bytes for 0x01, and first byte time.
struct Request {
  int leadIn = 0;
  int code = 0;
  std::vector<uint8_t> frame;
  int64_t firstMicros = 0;
};

// The requests in the received bytes: a run of 0xFF, a code, and five bytes after 0x01.
std::vector<Request> requests(const Record& record);

// The power-line events of the record, e.g. "A3 DIM 8".
std::vector<std::string> powerLineEvents(const Record& record);

// Opens `device` raw for talking to the emulator directly; -1 on failure.
int openRawLine(const std::string& device);

// Reads up to `count` bytes from `fd`, waiting at most `seconds` in all.
std::vector<uint8_t> readBytes(int fd, size_t count, double seconds);

// Writes `bytes` to `fd`.
void writeBytes(int fd, const std::vector<uint8_t>& bytes);

// `bytes` as hex text "FF 04", for readable failures.
std::string hexText(const std::vector<uint8_t>& bytes);
