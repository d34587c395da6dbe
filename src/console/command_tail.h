// SPDX-License-Identifier: MIT
// The command tail: the program's arguments captured as the command text.
#pragma once

#include <string>

// Builds the command text from the program arguments, and in `typed` the same text with its
// letter case kept; false when it ends the program.
[[nodiscard]] bool captureCommandTail(int argc, char** argv, std::string& commandText,
                                      std::string* typed = nullptr);
