// SPDX-License-Identifier: MIT
// Processes spawned with posix_spawn, so the child never copies the benchmark's memory.
#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

extern char** environ;

Nanos monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

std::vector<char*> argvOf(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads the emulator's first output line, the device path, waiting at most five seconds.
bool readDevice(Emulator& emulator, std::string& error) {
  const Nanos giveUp = monotonicNow() + 5'000'000'000;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    Nanos left = giveUp - monotonicNow();
    pollfd entry{emulator.output, POLLIN, 0};
    if (left <= 0 || poll(&entry, 1, static_cast<int>(left / 1'000'000)) <= 0) {
      error = "the emulator named no device";
      return false;
    }
    char chunk[256];
    ssize_t n = read(emulator.output, chunk, sizeof chunk);
    if (n <= 0) {
      error = "the emulator ended before naming its device";
      return false;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  emulator.device = text.substr(0, text.find('\n'));
  return true;
}

}  // namespace

bool startEmulator(const std::string& binary, const std::string& recordPath, Emulator& emulator,
                   std::string& error) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  // Real-time priority keeps the emulator's own wake-ups out of the gaps it stamps.
  std::vector<std::string> args = {"--powerline-ms", "0",         "--record",  recordPath,
                                   "--log",          "/dev/null", "--realtime"};
  std::vector<char*> argv = argvOf(binary, args);
  int failed = posix_spawn(&emulator.pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  emulator.output = pipeEnds[0];
  emulator.recordPath = recordPath;
  if (failed != 0) {
    emulator.pid = -1;
    error = binary + ": " + std::strerror(failed);
    return false;
  }
  return readDevice(emulator, error);
}

void stopEmulator(Emulator& emulator) {
  if (emulator.pid > 0) {
    kill(emulator.pid, SIGTERM);
    waitpid(emulator.pid, nullptr, 0);
  }
  if (emulator.output >= 0) close(emulator.output);
  emulator.pid = -1;
  emulator.output = -1;
}

bool timeRun(const std::string& binary, const std::vector<std::string>& args,
             const std::string& directory, const std::string& device, const std::string& outputPath,
             Timed& timed, std::string& error) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LAMPWRIGHT_PORT=", 16) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("LAMPWRIGHT_PORT=" + device);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = argvOf(binary, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  pid_t pid = -1;
  timed.start = monotonicNow();
  int failed = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    error = binary + ": " + std::strerror(failed);
    return false;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      error = std::string("wait4: ") + std::strerror(errno);
      return false;
    }
  }
  timed.end = monotonicNow();
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  timed.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  timed.maxRssKib = usage.ru_maxrss;
  timed.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}
