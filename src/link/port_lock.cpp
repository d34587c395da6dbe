// SPDX-License-Identifier: MIT
// The lock wait: retries of flock, the holder from /proc/locks, the messages on standard error.
#include "link/port_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "control/diagnostic.h"
#include "control/fault.h"

namespace {

constexpr Nanos kLockRetry = 25'000'000;
// A wait this long is told on standard error; a shorter one is the usual turn-taking.
constexpr Nanos kLockNotice = 1'000'000'000;

// "in use by another run (pid 1234)", or without the pid when it is not known.
std::string inUse(const std::string& path, pid_t holder) {
  std::string text = path + " is in use by another run";
  if (holder > 0) text += " (pid " + std::to_string(holder) + ")";
  return text;
}

}  // namespace

LockPatience startPatience(Nanos now) {
  return {0, now + kPortLockPatience};
}

bool keepWaiting(LockPatience& patience, pid_t holder, Nanos now) {
  if (holder != 0 && holder != patience.holder) {
    // A new holder: the queue moves, so the patience starts again.
    if (patience.holder != 0) patience.giveUpAt = now + kPortLockPatience;
    patience.holder = holder;
  }
  return now < patience.giveUpAt;
}

pid_t lockHolder(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return 0;
  // Read with plain stdio: the C++ streams would add their start-up to every run.
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  pid_t holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:4 0 EOF"; waiters read "1: -> FLOCK ...".
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &devMajor,
                    &devMinor, &inode) != 7)
      continue;
    if (std::strcmp(kind, "FLOCK") != 0) continue;
    if (devMajor == major(info.st_dev) && devMinor == minor(info.st_dev) && inode == info.st_ino)
      holder = static_cast<pid_t>(pid);
  }
  std::fclose(locks);
  return holder;
}

bool lockPort(int fd, const std::string& path) {
  const Nanos start = steadyNow();
  LockPatience patience = startPatience(start);
  bool told = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return faultReport(Fault::DeviceUnavailable);
    const Nanos now = steadyNow();
    const pid_t holder = lockHolder(fd);
    if (!keepWaiting(patience, holder, now)) {
      printDiagnostic(inUse(path, holder) + "; gave up after 5 minutes without a turn");
      return faultReport(Fault::DeviceUnavailable);
    }
    if (!told && now - start >= kLockNotice) {
      printDiagnostic(inUse(path, holder) + "; waiting up to 5 minutes");
      told = true;
    }
    if (!sleepFor(kLockRetry)) return false;
  }
}
