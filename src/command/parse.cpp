// SPDX-License-Identifier: MIT
// Splitting a command text into words, choosing its form and encoding the frame.
#include <cmath>
#include <optional>

#include "command/command.h"
#include "control/console.h"
#include "control/number.h"
#include "control/report.h"
#include "control/run_state.h"
#include "control/text.h"
#include "link/frame.h"
#include "link/house.h"

CommandWords splitCommandWords(std::string_view commandText) {
  CommandWords words;
  size_t number = 0;
  size_t position = 0;
  for (;;) {
    const size_t blank = commandText.find(' ', position);
    const std::string_view word = commandText.substr(position, blank - position);
    // Words past the table are dropped: no command reads beyond its fourth word.
    if (number < words.size()) words[number] = upperCase(word);
    if (blank == std::string_view::npos) break;
    ++number;
    position = blank + 1;
  }
  return words;
}

int encodeHouse(std::string_view houseWord) {
  const int code = houseCodeOfWord(houseWord);
  if (code >= 0) return code;
  printItem("Error: illegal housecode.:", Separator::LineEnd);
  quietMessage("Error: illegal housecode.:");
  endProgram(kStopExitStatus);
  return -1;
}

namespace {

// Records a refused text; the caller reports it.
bool refuse(int16_t errorState) {
  run.errorState = errorState;
  run.severity = 1;
  return true;
}

bool isWhole(double value) {
  return std::floor(value) == value;
}

// Words 1 and 2 pick the form; a text that fits none has no form.
std::optional<CommandForm> chooseForm(const CommandWords& words) {
  if (sameText(words[1], "ALLOFF")) return CommandForm::AllOff;
  if (sameText(words[1], "LIGHTSON")) return CommandForm::LightsOn;
  if (words[0].size() == 1) return CommandForm::Unit;
  return std::nullopt;
}

// ALLOFF and LIGHTSON reach all sixteen units of the house; later words are ignored.
bool parseWholeHouse(CommandForm form, const CommandWords& words) {
  commandFrame.units9to16 = 0xFF;
  commandFrame.units1to8 = 0xFF;
  commandFrame.function = form == CommandForm::AllOff ? 0x03 : 0x05;
  const int house = encodeHouse(words[0]);
  if (house < 0) return false;
  commandFrame.house = static_cast<int16_t>(house);
  echoCommand(form, words);
  commandFrame.checksum = frameChecksum(commandFrame);
  return true;
}

// house module ON|OFF|DIM level: one unit.
bool parseUnit(const CommandWords& words) {
  const std::string& houseWord = words[0];
  const std::string& moduleWord = words[1];
  const std::string& functionWord = words[2];
  const bool dim = sameText(functionWord, "DIM");

  // The level is tested before the words are, so a DIM out of range is reported as such
  // even when a word is missing.
  double level = 0;
  if (dim) {
    if (!readNumber(words[3], level)) return false;
    if (level < 1 || level > 16 || !isWhole(level)) return refuse(BadDimLevel);
  }
  if (houseWord.empty() || moduleWord.empty() || functionWord.empty()) return refuse(BadEntry);

  echoCommand(CommandForm::Unit, words);

  int16_t function = 0;
  if (sameText(functionWord, "ON")) {
    function = 0x02;
  } else if (sameText(functionWord, "OFF")) {
    function = 0x03;
  } else if (dim) {
    function = static_cast<int16_t>((16 - static_cast<int>(level)) * 16 | 0x05);
  } else {
    // An unknown function would send the module whatever function the frame last held.
    return refuse(BadEntry);
  }
  commandFrame.function = function;

  const int house = encodeHouse(houseWord);
  if (house < 0) return false;
  commandFrame.house = static_cast<int16_t>(house);

  double module = 0;
  if (!readNumber(moduleWord, module)) return false;
  // A fractional module number would select a mix of units.
  if (!isWhole(module) || module < 1 || module > 16) return refuse(BadModule);
  const int m = static_cast<int>(module);
  if (m <= 8) {
    commandFrame.units9to16 = 0x00;
    commandFrame.units1to8 = static_cast<int16_t>(1 << (8 - m));
  } else {
    commandFrame.units9to16 = static_cast<int16_t>(1 << (16 - m));
    commandFrame.units1to8 = 0x00;
  }
  commandFrame.checksum = frameChecksum(commandFrame);
  return true;
}

}  // namespace

bool parseCommand(std::string_view commandText) {
  run.errorState = NoFault;
  const CommandWords words = splitCommandWords(commandText);
  const std::optional<CommandForm> form = chooseForm(words);
  // A text that names no command (the empty one included) is refused before anything is
  // printed or written, so a typo never switches a lamp.
  if (!form) return refuse(BadEntry);
  if (*form == CommandForm::Unit) return parseUnit(words);
  return parseWholeHouse(*form, words);
}
