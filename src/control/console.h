// SPDX-License-Identifier: MIT
// Console items in 14-column print zones on an 80-column line, and the text rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What follows a printed item.
enum class Separator { None, Zone, LineEnd };

// The console as the program sees it: where the cursor stands and where bytes go.
struct Console {
  int column = 1;                  // cursor column, 1 to 80 (81: the line is full)
  std::string* capture = nullptr;  // tests collect the output here instead of standard output
  bool quiet = false;              // nothing reaches the console; messages go to standard error
  std::string origin;              // "FILE:LINE: " of the field being run, for quiet messages
};

// The one console of the run.
extern Console console;

// Width of the console line in columns.
inline constexpr int kLineWidth = 80;

// Writes raw bytes to the console output, outside the cursor bookkeeping.
void writeConsole(std::string_view bytes);

// In quiet mode, writes an error or fault message to standard error after the origin.
void quietMessage(std::string_view message);

// Prints one item by the fit rule, followed by its separator.
void printItem(std::string_view text, Separator separator);

// Text of a number: a sign character (blank or "-") and the digits of its magnitude.
std::string numberToText(int64_t n);

// Reads a word as a number; false when the reading ends the program with a fault report.
[[nodiscard]] bool readNumber(std::string_view word, double& value);

// The text with a-z upper-cased and every other byte unchanged.
std::string upperCase(std::string_view text);

// True when both texts hold the same bytes.
bool sameText(std::string_view a, std::string_view b);

// Builds the command text from the program arguments; false when it ends the program.
[[nodiscard]] bool captureCommandTail(int argc, char** argv, std::string& commandText);
