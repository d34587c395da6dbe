// SPDX-License-Identifier: MIT
// The status line: the interface's base house code, weekday and 12-hour time.
#pragma once

#include <string>

#include "link/status_reply.h"

// The text of the status line after "OK.   ", without its line end.
std::string statusLineText(const StatusReply& reply);

// Prints "OK.   " and the status line.
void showStatus(const StatusReply& reply);
