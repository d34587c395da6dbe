// SPDX-License-Identifier: MIT
// The process-wide run record.
#include "control/run_state.h"

RunState run;

void resetRunState() {
  run = RunState{};
}

bool endProgram(int status) {
  // The first decision stands: a later step unwinding with its own view keeps it.
  if (!run.end.requested) {
    run.end.requested = true;
    run.end.status = status;
  }
  return false;
}
