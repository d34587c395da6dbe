// SPDX-License-Identifier: MIT
// One-line diagnostics on standard error, beside the console text on standard output.
#pragma once

#include <string_view>

// Writes "lampwright: MESSAGE" and a line feed to standard error; a closed or full standard
// error loses the line, never the run.
void printDiagnostic(std::string_view message);
