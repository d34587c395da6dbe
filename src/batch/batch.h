// SPDX-License-Identifier: MIT
// Batch mode: executing the fields of a command file as commands.
#pragma once

#include <string>

#include "control/text_file.h"

// The command file of batch mode; closed at every end of the program.
extern TextFile commandFile;

// Announces, reads and executes the command file named by `commandText` after its "@";
// leaves the file name in `fileName`. Each field read replaces `commandText` (the command
// text of batch mode), so it holds the last field read afterwards. False when the program ends.
[[nodiscard]] bool processCommandFile(std::string& commandText, std::string& fileName);
