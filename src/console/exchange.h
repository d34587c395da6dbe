// SPDX-License-Identifier: MIT
// One command's exchange as the console runs it: parse, send, await the report, with the
// presentation of the mode (single command or command file) and of a dry run.
#pragma once

#include <string_view>

// How the console shows a command's exchange.
enum class ExchangeMode {
  Single,  // the command line's command: a heading line, the verbose echo, a success line
  Field,   // a field of a command file: a heading item, the compact echo, a pause after
};

// Parses `text`, sends it on the run's line and awaits its report, or in a dry run shows
// what would be sent; `fieldLine` is the place of a field in its file. False when the
// program ends.
[[nodiscard]] bool exchangeCommand(std::string_view text, ExchangeMode mode, int fieldLine = 0);

// Records and reports NoSync with Severity 1; false when the report ends the program.
bool reportNoSync();
