// SPDX-License-Identifier: MIT
// Batch mode: announces the command file, executes its fields one by one and closes it.
#include "batch/batch.h"

#include "batch/field_notes.h"
#include "command/command.h"
#include "control/console.h"
#include "control/options.h"
#include "control/report.h"
#include "control/run_state.h"
#include "control/text.h"
#include "link/command_exchange.h"
#include "link/serial.h"

TextFile commandFile;

namespace {

// Least time from the end of one command to the next read of the file.
constexpr Nanos kCommandPause = 1'000'000'000;

// Parses, sends and pauses after one field; false when the program ends. A dry run lists
// the frame instead of sending it.
bool executeField(const std::string& field, int fieldLine) {
  printItem("Sending command: ", Separator::None);
  if (!parseCommand(field)) return false;
  if (run.errorState != NoFault) {
    // A refused text has no frame worth sending: the interface would answer a stale one, and
    // its report might never come.
    if (!reportError()) return false;
    if (options.check) {
      noteCheckedField(fieldLine, false);
      return true;
    }
    return pauseOnLine(kCommandPause);
  }
  if (options.check) {
    noteCheckedField(fieldLine, true);
    return true;
  }
  int ack = kNoAcknowledgement;
  if (!sendImmediateCommand(commandFrame, ack)) return false;
  // A bad reply sync has been reported and the rest of that reply dropped: nothing to await.
  if (ack == kNoAcknowledgement) return pauseOnLine(kCommandPause);
  // A rejection is shown before the report is awaited, which may take a while or never come.
  if (ack != kAcknowledged && !recordAndReport(SendRejected, 1)) return false;
  if (!readCommandReport(commandFrame, ack)) return false;
  return pauseOnLine(kCommandPause);
}

}  // namespace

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
    if (!executeField(commandText, fieldLine)) return false;
  }
  console.origin.clear();
  // A stop signal that came while the file was being waited for ends the run here.
  if (run.end.requested) return false;

  closeTextFile(commandFile);
  closeSerialLine();
  return true;
}
