// SPDX-License-Identifier: MIT
// The command language: splitting, testing, encoding and echoing one command text.
#pragma once

#include <array>
#include <string>
#include <string_view>

// The forms a command text can take.
enum class CommandForm { AllOff, LightsOn, Unit };

// The command words: house, module, function, level and one more, empty when not supplied.
using CommandWords = std::array<std::string, 5>;

// Splits at every single blank and upper-cases the words; words past the fifth are dropped.
CommandWords splitCommandWords(std::string_view commandText);

// The house code byte of a house word; for any other word prints "Error: illegal
// housecode.:", records the end of the program and returns -1.
int encodeHouse(std::string_view houseWord);

// Prints the verbose echo (batch mode off) or the compact echo (batch mode on).
void echoCommand(CommandForm form, const CommandWords& words);

// Parses a command text into the CommandFrame with its echo; ErrorState tells a refused
// text. False when the program ends (an illegal house letter or a number fault).
//
// What a refused text leaves in the frame: a text of no form, a level out of range or not
// whole, an empty word, or a function word other than ON, OFF and DIM leave every field as
// it was; a module number out of range or not whole leaves the new function and house
// bytes with the earlier unit bytes and checksum. Callers never send a frame after a
// refusal, so these leftovers never reach the interface.
[[nodiscard]] bool parseCommand(std::string_view commandText);
