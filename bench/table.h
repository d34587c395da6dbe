// SPDX-License-Identifier: MIT
// The figures of the runs and the table that sets them beside their floors and targets.
#pragma once

#include <vector>

// The least pause after every command of a file, in seconds.
inline constexpr double kCommandPause = 1.0;

// Everything gathered from the runs of one kind, in seconds, shares and KiB.
struct Sample {
  std::vector<double> wall, cpuShare, rssKib, firstByte, replyLate, closeTime;
  std::vector<double> leadInGaps, pacedGaps;
  int shortGaps = 0, shortAfterLate = 0;
};

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// Prints the table with a verdict per target; true when every target holds. `ownPeakKib` is
// the benchmark's own peak, the least that a spawned child's peak can show.
bool printTable(const Sample& single, const Sample& batch, double singleFloor, double batchFloor,
                int batchSize, long ownPeakKib);
