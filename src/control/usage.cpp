// SPDX-License-Identifier: MIT
// The usage summary and the recognition of --help and --version.
#include "control/usage.h"

#include <iterator>

#include "control/console.h"
#include "control/run_state.h"

// Every line stays within the 80-column console line, so none is ever broken by the fit rule.
const std::string_view kUsageLines[] = {
    "Usage: lampwright HOUSE MODULE ON|OFF",
    "       lampwright HOUSE MODULE DIM LEVEL",
    "       lampwright HOUSE ALLOFF|LIGHTSON",
    "       lampwright @FILE",
    "       lampwright --help | --version",
    "",
    "Sends one command to the X-10 interface on the serial line, or every command",
    "of a command file, one per line, at least one second apart.",
    "",
    "  HOUSE    house letter A to P",
    "  MODULE   module number 1 to 16",
    "  LEVEL    dimmer level 1 (dimmest) to 16 (brightest)",
    "  ALLOFF   switches off all sixteen modules of the house",
    "  LIGHTSON turns all lamps of the house full on",
    "  @FILE    runs the commands of FILE; end its last command with one more",
    "           empty line, since the line that reaches the end is not run",
    "",
    "Case does not matter; single blanks separate the words.",
    "Examples: lampwright A 3 ON   lampwright A 3 DIM 8   lampwright @evening.txt",
    "",
    "Environment: LAMPWRIGHT_PORT names the serial device (default /dev/ttyS1).",
    "Exit status: 0 done, 1 a reported error, 255 a fault report, 128+N signal N.",
    "See lampwright(1).",
};

const int kUsageLineCount = static_cast<int>(std::size(kUsageLines));

InfoRequest infoRequest(int argc, char** argv) {
  // Only the whole command line counts: "--help x" or "A --help" stay command texts.
  if (argc != 2) return InfoRequest::None;
  std::string_view word = argv[1];
  if (word == "--help") return InfoRequest::Help;
  if (word == "--version") return InfoRequest::Version;
  return InfoRequest::None;
}

InfoRequest answerInfoRequest(int argc, char** argv) {
  const InfoRequest request = infoRequest(argc, argv);
  switch (request) {
    case InfoRequest::None:
      return request;
    case InfoRequest::Help:
      for (std::string_view line : kUsageLines) printItem(line, Separator::LineEnd);
      break;
    case InfoRequest::Version:
      printItem(kVersionLine, Separator::LineEnd);
      break;
  }
  endProgram(0);
  return request;
}
