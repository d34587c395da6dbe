// SPDX-License-Identifier: MIT
// The process-wide signal record.
#include "control/signal_record.h"

SignalRecord signalRecord;
