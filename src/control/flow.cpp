// SPDX-License-Identifier: MIT
// The program flow: banner, status check, then one command or a command file.
#include "control/flow.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "batch/batch.h"
#include "batch/field_notes.h"
#include "command/command.h"
#include "control/command_tail.h"
#include "control/console.h"
#include "control/diagnostic.h"
#include "control/fault.h"
#include "control/options.h"
#include "control/report.h"
#include "control/run_state.h"
#include "control/standard_streams.h"
#include "control/text.h"
#include "control/usage.h"
#include "control/wait.h"
#include "link/command_exchange.h"
#include "link/crash_restore.h"
#include "link/frame.h"
#include "link/serial.h"
#include "link/status_exchange.h"
#include "link/trace.h"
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
  printItem(options.check ? " have been checked." : " have been processed.", Separator::LineEnd);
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

// The dry run of one command: its echo, then the frame it would send or the refusal.
static void checkSingleCommand() {
  printItem("", Separator::LineEnd);
  printItem("Sending command:", Separator::LineEnd);
  if (!parseCommand(run.commandText)) return;
  if (run.errorState != NoFault && !reportError()) return;
  printItem("   Frame    : " + frameHex(commandFrame), Separator::LineEnd);
  endProgram(0);
}

// Where the request journal of the device is kept: LAMPWRIGHT_JOURNAL_DIR, else /run/lock.
static const char* journalDirectory() {
  const char* chosen = std::getenv("LAMPWRIGHT_JOURNAL_DIR");
  return chosen != nullptr && *chosen != '\0' ? chosen : kJournalDirectory;
}

// Runs every step of the program until it is done or a step ends it.
static void runSteps(int argc, char** argv) {
  // The options stand before the command: its text begins after them.
  const int skipped = options.commandStart - 1;
  if (!captureCommandTail(argc - skipped, argv + skipped, run.commandText)) return;
  const bool batch = !run.commandText.empty() && run.commandText[0] == '@';
  // A dry run opens no line, so there is no interface and no status to show.
  if (options.check) {
    if (batch) {
      runBatch();
    } else {
      checkSingleCommand();
    }
    return;
  }
  printBanner();
  if (!openSerialLine(chosenPortPath(options), journalDirectory())) return;
  printItem("Checking Interface...", Separator::None);
  StatusReply reply;
  if (!queryStatus(reply)) return;
  showStatus(reply);
  if (options.statusOnly) {
    endProgram(0);
    return;
  }
  if (batch) {
    runBatch();
  } else {
    runSingleCommand();
  }
}

// Closes the command file and the serial line, and gives the key prompt after a fault report.
static void finishRun() {
  closeTextFile(commandFile);
  closeSerialLine();
  // A quiet run is for cron and scripts: nobody is there to press the key.
  if (run.end.keyPrompt && !options.quiet) faultKeyPrompt();
}

// The last resort when memory is so short that even the exception cannot be made: the
// program throws nothing else, so this is the Out of memory fault, and the line is released
// before the process ends.
[[noreturn]] static void outOfMemoryAtTheEnd() {
  (void)faultReport(Fault::OutOfMemory);
  closeTextFile(commandFile);
  closeSerialLine();
  std::_Exit(kFaultExitStatus);
}

int runProgram(int argc, char** argv) {
  // Before anything else: no file opened later may take the place of a closed console.
  openStandardDescriptors();
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    printDiagnostic(error);
    printDiagnostic("try 'lampwright --help' for the options");
    return kUsageExitStatus;
  }
  // --help and --version are answered before anything else; the line is never opened.
  if (answerInfoRequest(argc, argv) != InfoRequest::None) return run.end.status;
  console.quiet = options.quiet;
  startTrace(options.trace ? STDERR_FILENO : -1);
  tightenWakeUps();
  installStopSignals();
  installCrashRestore();
  openConsoleOutput();
  std::set_terminate(outOfMemoryAtTheEnd);
  try {
    runSteps(argc, argv);
  } catch (const std::bad_alloc&) {
    // Whatever step ran out of memory, the line is released in order below.
    (void)faultReport(Fault::OutOfMemory);
  }
  finishRun();
  // A stop that came at the very end still tells the caller that the run was stopped.
  (void)pollStop();
  return run.end.status;
}
