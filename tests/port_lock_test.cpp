// SPDX-License-Identifier: MIT
// The lock wait's patience: five minutes of one holder, renewed whenever the lock changes hands.
#include "link/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "fixtures.h"

namespace {

constexpr Nanos kMinute = 60'000'000'000;

TEST(LockPatience, OneHolderForFiveMinutesEndsTheWait) {
  LockPatience patience = startPatience(0);
  EXPECT_TRUE(keepWaiting(patience, 100, 0));
  EXPECT_TRUE(keepWaiting(patience, 100, 5 * kMinute - 1));
  EXPECT_FALSE(keepWaiting(patience, 100, 5 * kMinute));
}

TEST(LockPatience, AQueueThatMovesNeverRunsOutOfPatience) {
  LockPatience patience = startPatience(0);
  // Fourteen runs of 25 s each hold the line in turn: six minutes in all.
  for (int run = 0; run < 14; ++run) {
    for (Nanos t = 0; t < 25'000'000'000; t += 1'000'000'000) {
      EXPECT_TRUE(keepWaiting(patience, 1000 + run, run * 25'000'000'000 + t));
    }
  }
  // The last holder then keeps it: five minutes from when it took it.
  const Nanos taken = 13 * 25'000'000'000;
  EXPECT_TRUE(keepWaiting(patience, 1013, taken + 5 * kMinute - 1));
  EXPECT_FALSE(keepWaiting(patience, 1013, taken + 5 * kMinute));
}

TEST(LockPatience, AnUnknownHolderNeitherRenewsNorForgets) {
  LockPatience patience = startPatience(0);
  EXPECT_TRUE(keepWaiting(patience, 7, kMinute));
  EXPECT_TRUE(keepWaiting(patience, 0, 2 * kMinute));
  EXPECT_TRUE(keepWaiting(patience, 7, 3 * kMinute));
  EXPECT_FALSE(keepWaiting(patience, 0, 5 * kMinute));
}

TEST(LockHolder, IsFoundForAFileThisProcessLocked) {
  TempDir dir;
  const std::string path = dir.write("locked", "").string();
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lockHolder(fd), 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(lockHolder(fd), getpid());
  close(fd);
}

}  // namespace
