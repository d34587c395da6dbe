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
  // An empty field (a blank line between groups of commands) is nothing to do: no frame, no
  // pause, no fault, and the next field's heading continues this console line.
  if (field.empty()) return true;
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

// The file name as the user typed it, for the messages on standard error; the console shows
// it upper-cased either way.
std::string typedFileName(const std::string& commandText) {
  if (commandText.empty()) return {};
  if (upperCase(run.typedTail) == commandText) return run.typedTail.substr(1);
  return commandText.substr(1);
}

}  // namespace

bool processCommandFile(std::string& commandText, std::string& fileName) {
  fileName = typedFileName(commandText);
  printItem("", Separator::LineEnd);
  printItem("Processing commands for filename ", Separator::None);
  printItem(upperCase(fileName), Separator::None);
  printItem(".", Separator::LineEnd);
  printItem("", Separator::LineEnd);
  if (!openForReading(fileName, commandFile)) return false;
  commandFile.lineFeedEnds = options.lines;

  bool warnedOfLineFeeds = false;
  bool heldText = false;  // some field, run or not, holds a command text
  bool ranField = false;  // some field holding text has been run
  for (;;) {
    if (atEndOfFile(commandFile)) break;
    const int fieldLine = linePlace(commandFile).line;
    console.origin = fieldOrigin(commandFile, fieldLine);
    if (!readField(commandFile, commandText)) return false;
    if (!commandText.empty()) heldText = true;
    // Read by lines, every line runs, the last one too.
    if (!options.lines) {
      warnOfLineFeeds(commandFile, warnedOfLineFeeds, !ranField && atEndOfFile(commandFile));
      // The field whose reading leaves nothing more to read is never executed.
      if (atEndOfFile(commandFile)) {
        noteLastField(commandFile, fieldLine, commandText);
        // A dry run is asked whether every command would be sent: this one would not.
        if (options.check && !commandText.empty()) run.severeFaultInBatch = true;
        break;
      }
    }
    if (!commandText.empty()) ranField = true;
    if (!executeField(commandText, fieldLine)) return false;
  }
  console.origin.clear();
  // A stop signal that came while the file was being waited for ends the run here.
  if (run.end.requested) return false;
  // A file of commands that runs none (its lines ran together, or it is one line) has not
  // done its job: the run ends with the status of a reported error.
  if (heldText && !ranField) run.severeFaultInBatch = true;

  closeTextFile(commandFile);
  closeSerialLine();
  return true;
}
