// SPDX-License-Identifier: MIT
// The end-to-end harness: child processes with hard time limits, and the record's parser.
#include "e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef EMULATOR_BINARY
#define EMULATOR_BINARY "lampwright-emu"
#endif

static int64_t nowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// exec's argument vector for `program` and `args`.
static std::vector<char*> argVector(const std::string& program,
                                    const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reaps `pid` if it has ended by `deadline` (microseconds); the wait status, or -1.
static int reapBy(pid_t pid, int64_t deadline) {
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 || nowMicros() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

static int exitStatusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

Emulator::~Emulator() {
  stopEmulator(*this);
}

bool startEmulator(Emulator& emulator, const std::vector<std::string>& options) {
  emulator.record = emulator.dir.path / "record.txt";
  emulator.log = emulator.dir.path / "log.txt";
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--record", emulator.record.string(), "--log", emulator.log.string()});
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    ADD_FAILURE() << "no pipe for the emulator";
    return false;
  }
  std::string program = EMULATOR_BINARY;
  std::vector<char*> argv = argVector(program, args);
  pid_t pid = fork();
  if (pid == 0) {
    // The emulator must not outlive a test process that dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  emulator.pid = pid;
  // The first line of its output is the device path.
  std::string line;
  int64_t deadline = nowMicros() + 5'000'000;
  while (line.find('\n') == std::string::npos) {
    pollfd entry{pipeFds[0], POLLIN, 0};
    int left = static_cast<int>((deadline - nowMicros()) / 1000);
    if (left <= 0 || poll(&entry, 1, left) <= 0) break;
    char buffer[256];
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, n);
  }
  close(pipeFds[0]);
  if (line.find('\n') == std::string::npos) {
    ADD_FAILURE() << "the emulator gave no device path (options wrong?)";
    stopEmulator(emulator);
    return false;
  }
  emulator.device = line.substr(0, line.find('\n'));
  return true;
}

int stopEmulator(Emulator& emulator) {
  if (emulator.pid <= 0) return -1;
  kill(emulator.pid, SIGTERM);
  int status = reapBy(emulator.pid, nowMicros() + 5'000'000);
  if (status == -1) {
    kill(emulator.pid, SIGKILL);
    status = reapBy(emulator.pid, nowMicros() + 5'000'000);
  }
  emulator.pid = -1;
  return exitStatusOf(status);
}

int waitEmulatorExit(Emulator& emulator, double seconds) {
  if (emulator.pid <= 0) return -1;
  int status = reapBy(emulator.pid, nowMicros() + static_cast<int64_t>(seconds * 1e6));
  if (status == -1) return -1;
  emulator.pid = -1;
  return exitStatusOf(status);
}

// Moves whatever `fd` holds into `text`; false at end of file.
static bool drain(int fd, std::string& text) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text.append(buffer, n);
  return n > 0;
}

std::string lampwrightBinary() {
  const char* other = std::getenv("LAMPWRIGHT_TEST_BINARY");
  return other != nullptr && *other != '\0' ? other : LAMPWRIGHT_BINARY;
}

RunResult runLampwright(const Run& run) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    ADD_FAILURE() << "no pipes for lampwright";
    return result;
  }
  std::string program = lampwrightBinary();
  std::vector<char*> argv = argVector(program, run.args);
  result.startMicros = nowMicros();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int input = open(run.input.c_str(), O_RDONLY);
    if (input >= 0) dup2(input, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (run.closedOutput) close(STDOUT_FILENO);
    if (run.addressSpace > 0) {
      rlimit limit{static_cast<rlim_t>(run.addressSpace), static_cast<rlim_t>(run.addressSpace)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (run.port.empty()) {
      unsetenv("LAMPWRIGHT_PORT");
    } else {
      setenv("LAMPWRIGHT_PORT", run.port.c_str(), 1);
    }
    if (!run.dir.empty() && chdir(run.dir.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (run.started) run.started(pid);

  const int64_t deadline = result.startMicros + static_cast<int64_t>(run.timeout * 1e6);
  const int64_t signalAt = result.startMicros + static_cast<int64_t>(run.signalAfter * 1e6);
  bool signalled = run.signal == 0;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    int64_t now = nowMicros();
    if (now >= deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (!signalled && now >= signalAt) {
      kill(pid, run.signal);
      signalled = true;
    }
    int64_t until = signalled ? deadline : std::min(deadline, signalAt);
    pollfd entries[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    int waitMs = static_cast<int>(std::max<int64_t>(1, (until - now + 999) / 1000));
    if (poll(entries, 2, waitMs) <= 0) continue;
    if (outOpen && (entries[0].revents & (POLLIN | POLLHUP)))
      outOpen = drain(outPipe[0], result.out);
    if (errOpen && (entries[1].revents & (POLLIN | POLLHUP)))
      errOpen = drain(errPipe[0], result.err);
  }
  // The pipes close at exit, so the reap is near; a program that closed them early still has
  // the rest of its time limit.
  int status = reapBy(pid, result.timedOut ? nowMicros() + 5'000'000 : deadline);
  if (status == -1) {
    result.timedOut = true;
    kill(pid, SIGKILL);
    status = reapBy(pid, nowMicros() + 5'000'000);
  }
  while (outOpen && drain(outPipe[0], result.out)) {
  }
  close(outPipe[0]);
  close(errPipe[0]);
  result.seconds = (nowMicros() - result.startMicros) / 1e6;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (result.timedOut) ADD_FAILURE() << "lampwright did not end within " << run.timeout << " s";
  return result;
}
