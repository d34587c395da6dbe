// SPDX-License-Identifier: MIT
// The status exchange: the interface's clock, base house code and power state.
#pragma once

#include "link/status_reply.h"

// The status exchange with its three checks; false when the program ends.
[[nodiscard]] bool queryStatus(StatusReply& reply);
