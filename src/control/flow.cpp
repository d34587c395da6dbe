// SPDX-License-Identifier: MIT
// The program flow: banner, status check, then one command or a command file.
#include "control/flow.h"

#include "batch/batch.h"
#include "command/command.h"
#include "control/console.h"
#include "control/fault.h"
#include "control/report.h"
#include "control/run_state.h"
#include "control/usage.h"
#include "control/wait.h"
#include "link/protocol.h"
#include "link/serial.h"
#include "status/status.h"

static_assert(std::char_traits<char>::length(kNoticeLine) == 33);

static void printBanner() {
  printItem("", Separator::LineEnd);
  printItem(kVersionLine, Separator::LineEnd);
  printItem(kNoticeLine, Separator::LineEnd);
  printItem("=================================", Separator::LineEnd);
  printItem("", Separator::LineEnd);
}

static void runBatch() {
  run.batchMode = true;
  std::string fileName;
  if (!processCommandFile(run.commandText, fileName)) return;
  printItem("", Separator::LineEnd);
  printItem("All commands in file ", Separator::None);
  printItem(upperCase(fileName), Separator::None);
  printItem(" have been processed.", Separator::LineEnd);
  endProgram(run.severeFaultInBatch ? kStopExitStatus : 0);
}

static void runSingleCommand() {
  printItem("", Separator::LineEnd);
  printItem("Sending command:", Separator::LineEnd);
  if (!parseCommand(run.commandText)) return;
  if (run.errorState != NoFault && !reportError()) return;
  int ack = kNoAcknowledgement;
  if (!sendImmediateCommand(commandFrame, ack)) return;
  if (!readCommandReport(commandFrame, ack)) return;
  if (ack != kAcknowledged) {
    if (!recordAndReport(SendRejected, 1)) return;
  }
  printItem("", Separator::LineEnd);
  printItem("Command acknowledged by interface.", Separator::LineEnd);
  printItem("", Separator::LineEnd);
  endProgram(0);
}

// Runs every step of the program until it is done or a step ends it.
static void runSteps(int argc, char** argv) {
  if (!captureCommandTail(argc, argv, run.commandText)) return;
  printBanner();
  if (!openSerialLine()) return;
  printItem("Checking Interface...", Separator::None);
  StatusReply reply;
  if (!queryStatus(reply)) return;
  showStatus(reply);
  if (!run.commandText.empty() && run.commandText[0] == '@') {
    runBatch();
  } else {
    runSingleCommand();
  }
}

// Closes the command file and the serial line, and gives the key prompt after a fault report.
static void finishRun() {
  closeTextFile(commandFile);
  closeSerialLine();
  if (run.end.keyPrompt) faultKeyPrompt();
}

int runProgram(int argc, char** argv) {
  // --help and --version are answered before anything else; the line is never opened.
  if (!answerInfoRequest(argc, argv)) return run.end.status;
  tightenWakeUps();
  installStopSignals();
  runSteps(argc, argv);
  finishRun();
  return run.end.status;
}
