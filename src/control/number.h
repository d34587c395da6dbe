// SPDX-License-Identifier: MIT
// Reading a word as a number: &H and &O whole numbers, or the decimal form with exponent.
#pragma once

#include <string_view>

// Reads a word as a number; false when the reading ends the program with a fault report.
[[nodiscard]] bool readNumber(std::string_view word, double& value);
