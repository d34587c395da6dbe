// SPDX-License-Identifier: MIT
// One-line diagnostics on standard error.
#include "control/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <string>

void printDiagnostic(std::string_view message) {
  std::string line = "lampwright: ";
  line.append(message);
  line.push_back('\n');
  // One write, so that lines from runs sharing a terminal or a log do not interleave.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}
