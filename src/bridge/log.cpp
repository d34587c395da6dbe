// SPDX-License-Identifier: MIT
// The bridge's diagnostics: one line on standard error for each fault and recovery.
#include "bridge/log.h"

#include <unistd.h>

#include <string>

void logLine(std::string_view text) {
  // One write, so that lines from the network and the line thread never interleave.
  std::string line = "lampwright-mqtt: ";
  line += text;
  line += '\n';
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}
