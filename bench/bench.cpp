// SPDX-License-Identifier: MIT
// lampwright-bench: runs lampwright against the emulator at the wire rate and sets its wall
// time, CPU time, memory and byte timing beside the least the protocol allows.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_record.h"
#include "common/launch.h"
#include "line_figures.h"
#include "link/wire.h"
#include "spawn.h"
#include "table.h"

namespace {

struct Options {
  std::string lampwright = "build/lampwright";
  std::string emulator = "build/lampwright-emu";
  int singleRuns = 5;
  int batchRuns = 3;
  int batchSize = 10;
};

// How long the emulator has to come up, and to go once told to.
constexpr Nanos kEmulatorPatience = 5'000'000'000;

double seconds(Nanos n) {
  return static_cast<double>(n) / 1e9;
}

// The least time a run can take with the interface answering at 600 bit/s: every byte sent
// waits the pacing time, every byte received takes a byte time, every command of a file pauses.
double statusFloor() {
  return kStatusRequestLength * seconds(kPacing) + kStatusReplyLength * seconds(kByteTime);
}
double commandFloor() {
  return kCommandRequestLength * seconds(kPacing) +
         (kAcknowledgementLength + kReportReplyLength) * seconds(kByteTime);
}
double singleFloor() {
  return statusFloor() + commandFloor();
}
double batchFloor(int commands) {
  return statusFloor() + commands * (commandFloor() + kCommandPause);
}

// The ten commands of the batch file, each a different module and function.
std::string batchText(int commands) {
  static const char* const kinds[] = {"ON", "OFF", "DIM 8", "DIM 16", "DIM 1"};
  std::string text;
  for (int i = 0; i < commands; ++i) {
    text += "A " + std::to_string(i % 16 + 1) + " " + kinds[i % 5] + "\r\n";
  }
  // The field that reaches the end of the file is read but not run: one more, empty line.
  return text + "\r\n";
}

bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && whole;
}

std::string readFile(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}

// Runs the program `runs` times with `args`, checking each run did its job.
bool sampleRuns(const Options& options, const EmulatorProcess& emulator,
                const std::string& recordPath, const std::string& directory,
                const std::vector<std::string>& args, int runs, const char* doneLine,
                int expectSent, long& recordOffset, Sample& sample, std::string& error) {
  const std::string outputPath = directory + "/console.txt";
  for (int i = 0; i < runs; ++i) {
    // A quiet line between runs: nothing of one run's replies falls into the next.
    usleep(200'000);
    ByteRecord before;
    if (!readByteRecord(recordPath, recordOffset, before, error)) return false;

    Timed timed;
    if (!timeRun(options.lampwright, args, directory, emulator.device, outputPath, timed, error))
      return false;
    std::string console = readFile(outputPath);
    if (timed.exitStatus != 0 || console.find(doneLine) == std::string::npos) {
      error = "a run failed (exit status " + std::to_string(timed.exitStatus) + "):\n" + console;
      return false;
    }
    // The emulator records a byte when it takes it; give it a moment to write the last line.
    usleep(20'000);
    ByteRecord record;
    if (!readByteRecord(recordPath, recordOffset, record, error)) return false;
    LineFigures figures;
    if (!lineFigures(record.bytes, timed, figures) || figures.bytesSent != expectSent) {
      error = "the emulator recorded " + std::to_string(figures.bytesSent) + " bytes sent, not " +
              std::to_string(expectSent);
      return false;
    }
    double wall = seconds(timed.end - timed.start);
    sample.wall.push_back(wall);
    sample.cpuShare.push_back(timed.cpuSeconds / wall);
    sample.rssKib.push_back(static_cast<double>(timed.maxRssKib));
    sample.firstByte.push_back(seconds(figures.firstByte));
    sample.replyLate.push_back(seconds(figures.replyLateness));
    sample.closeTime.push_back(seconds(figures.lastByteToExit));
    for (Nanos gap : figures.leadInGaps) sample.leadInGaps.push_back(seconds(gap));
    for (Nanos gap : figures.pacedGaps) sample.pacedGaps.push_back(seconds(gap));
    sample.shortGaps += figures.shortGaps;
    sample.shortAfterLate += figures.shortAfterLate;
    std::fprintf(stderr, "  run %d: %.4f s, cpu %.2f ms, rss %ld KiB, first byte %.2f ms\n", i + 1,
                 wall, timed.cpuSeconds * 1e3, timed.maxRssKib, seconds(figures.firstByte) * 1e3);
  }
  return true;
}

// The benchmark's own peak resident memory (VmHWM), in KiB.
long ownPeakKib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char text[256];
  long peak = 0;
  while (std::fgets(text, sizeof text, status) != nullptr) {
    if (std::sscanf(text, "VmHWM: %ld", &peak) == 1) break;
  }
  std::fclose(status);
  return peak;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (option == "--lampwright") {
      options.lampwright = value;
    } else if (option == "--emulator") {
      options.emulator = value;
    } else if (option == "--runs") {
      options.singleRuns = std::atoi(value.c_str());
    } else if (option == "--batch-runs") {
      options.batchRuns = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return options.singleRuns > 0 && options.batchRuns > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs(
        "Usage: lampwright-bench [--lampwright PATH] [--emulator PATH] [--runs N]"
        " [--batch-runs N]\n"
        "Runs one command N times (default 5) and a file of 10 commands N times (default 3)\n"
        "against the emulator at 600 bit/s and prints the figures beside their targets.\n"
        "Exit status 0 when every target holds, 1 when one fails, 2 when a run failed.\n",
        stderr);
    return 2;
  }
  // The runs start in a directory of their own, so the programs are named by full paths.
  for (std::string* binary : {&options.lampwright, &options.emulator}) {
    char* full = realpath(binary->c_str(), nullptr);
    if (full == nullptr) {
      std::fprintf(stderr, "lampwright-bench: %s: %s\n", binary->c_str(), std::strerror(errno));
      return 2;
    }
    *binary = full;
    std::free(full);
  }
  char directoryTemplate[] = "/tmp/lampwright-bench.XXXXXX";
  if (mkdtemp(directoryTemplate) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string directory = directoryTemplate;
  const std::string batchName = "bench.txt";
  const std::string recordPath = directory + "/record.txt";
  // At the wire rate with no power-line time; real-time priority keeps the emulator's own
  // wake-ups out of the gaps it stamps.
  const std::vector<std::string> emulatorArgs = {
      "--powerline-ms", "0", "--record", recordPath, "--log", "/dev/null", "--realtime"};
  EmulatorProcess emulator;
  Sample single, batch;
  std::string error;
  long recordOffset = 0;
  bool ran = writeFile(directory + "/" + batchName, batchText(options.batchSize)) &&
             launchEmulator(options.emulator, emulatorArgs, kEmulatorPatience, emulator, error);
  if (ran) {
    std::fprintf(stderr, "one command, %d runs:\n", options.singleRuns);
    ran = sampleRuns(options, emulator, recordPath, directory, {"A", "3", "DIM", "8"},
                     options.singleRuns, "Command acknowledged by interface.",
                     kStatusRequestLength + kCommandRequestLength, recordOffset, single, error);
  }
  if (ran) {
    std::fprintf(stderr, "a file of %d commands, %d runs:\n", options.batchSize, options.batchRuns);
    ran = sampleRuns(options, emulator, recordPath, directory, {"@" + batchName}, options.batchRuns,
                     "have been processed.",
                     kStatusRequestLength + kCommandRequestLength * options.batchSize, recordOffset,
                     batch, error);
  }
  stopEmulatorProcess(emulator, kEmulatorPatience);
  if (!ran) {
    std::fprintf(stderr, "lampwright-bench: %s\n", error.c_str());
    return 2;
  }
  bool allHold = printTable(single, batch, singleFloor(), batchFloor(options.batchSize),
                            options.batchSize, ownPeakKib());
  // The record stays for a closer look only when something missed.
  if (allHold) {
    unlink((directory + "/record.txt").c_str());
    unlink((directory + "/console.txt").c_str());
    unlink((directory + "/" + batchName).c_str());
    rmdir(directory.c_str());
  } else {
    std::printf("byte record kept in %s/record.txt\n", directory.c_str());
  }
  return allHold ? 0 : 1;
}
