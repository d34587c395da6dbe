// SPDX-License-Identifier: MIT
// The lock holder from /proc/locks, and the patience of a run waiting for the lock.
#include "link/port_lock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
