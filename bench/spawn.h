// SPDX-License-Identifier: MIT
// Starting the interface emulator and timing one run of the program against it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Nanoseconds on the monotonic clock, the clock of the emulator's byte record.
using Nanos = int64_t;

// Now, on the monotonic clock.
Nanos monotonicNow();

// A running emulator: its process, its device and the file it records every byte in.
struct Emulator {
  pid_t pid = -1;
  int output = -1;  // its standard output, which names the device first
  std::string device;
  std::string recordPath;
};

// Starts `binary` at the wire rate with no power-line time, recording into `recordPath`.
bool startEmulator(const std::string& binary, const std::string& recordPath, Emulator& emulator,
                   std::string& error);

// Stops the emulator and reaps it.
void stopEmulator(Emulator& emulator);

// What one run of the program cost, as its parent sees it.
struct Timed {
  Nanos start = 0;        // just before the spawn
  Nanos end = 0;          // just after the child was reaped
  double cpuSeconds = 0;  // user + system of the child
  long maxRssKib = 0;     // peak resident memory of the child
  int exitStatus = -1;    // -1 when it did not exit normally
};

// Runs `binary` with `args` in `directory`, LAMPWRIGHT_PORT set to `device` and its standard
// output into `outputPath`, and waits for it.
bool timeRun(const std::string& binary, const std::vector<std::string>& args,
             const std::string& directory, const std::string& device, const std::string& outputPath,
             Timed& timed, std::string& error);
