// SPDX-License-Identifier: MIT
// lampwright: switches and dims X-10 modules through a CP290-style interface.
#include "console/flow.h"

int main(int argc, char** argv) {
  return runProgram(argc, argv);
}
