// SPDX-License-Identifier: MIT
// Batch mode: announces the command file, executes its fields one by one and closes it.
#include "batch/batch.h"

#include "batch/field_notes.h"
#include "console/exchange.h"
#include "console/run_state.h"
#include "control/console.h"
#include "control/text.h"

TextFile commandFile;

bool processCommandFile(std::string& commandText, std::string& fileName) {
  fileName = commandText.empty() ? std::string() : commandText.substr(1);
  printItem("", Separator::LineEnd);
  printItem("Processing commands for filename ", Separator::None);
  printItem(upperCase(fileName), Separator::None);
  printItem(".", Separator::LineEnd);
  printItem("", Separator::LineEnd);
  if (!openForReading(fileName, commandFile)) return false;

  bool warnedOfLineFeeds = false;
  for (;;) {
    if (atEndOfFile(commandFile)) break;
    const int fieldLine = linePlace(commandFile).line;
    console.origin = fieldOrigin(commandFile, fieldLine);
    if (!readField(commandFile, commandText)) return false;
    warnOfLineFeeds(commandFile, warnedOfLineFeeds);
    // The field whose reading leaves nothing more to read is never executed.
    if (atEndOfFile(commandFile)) {
      noteLastField(commandFile, fieldLine, commandText);
      break;
    }
    if (!exchangeCommand(commandText, ExchangeMode::Field, fieldLine)) return false;
  }
  console.origin.clear();
  // A stop signal that came while the file was being waited for ends the run here.
  noteStop();
  if (run.end.requested) return false;

  closeTextFile(commandFile);
  return true;
}
