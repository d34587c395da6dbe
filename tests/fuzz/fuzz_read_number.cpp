// SPDX-License-Identifier: MIT
// Fuzzes the number reader with arbitrary words.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/console.h"
#include "control/number.h"
#include "console/run_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out;
  resetRunState();
  console = Console{};
  console.capture = &out;
  double value = 0;
  const bool goesOn = readNumber(std::string(reinterpret_cast<const char*>(data), size), value);
  // A reading either yields a number or ends the run with a fault report, never both.
  if (goesOn == run.end.requested) __builtin_trap();
  if (!goesOn && run.end.status != 255) __builtin_trap();
  return 0;
}
