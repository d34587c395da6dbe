// SPDX-License-Identifier: MIT
// The bridge's diagnostics: one line on standard error for each fault and recovery.
#pragma once

#include <string_view>

// Writes "lampwright-mqtt: <text>\n" to standard error in one write.
void logLine(std::string_view text);
