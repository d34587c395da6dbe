// SPDX-License-Identifier: MIT
// Text files read field by field: case-blind opening, fields, and the end-of-file test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An open text file with its read-ahead.
struct TextFile {
  int fd = -1;
  std::string buffer;      // bytes read from the file and not yet consumed
  size_t position = 0;     // next byte of `buffer`
  bool endOfData = false;  // the file has no bytes beyond `buffer`, or a Ctrl-Z was met
};

// Opens `name` for reading, matching every path component without regard to letter case;
// false when the program ends with a fault report.
[[nodiscard]] bool openForReading(std::string_view name, TextFile& file);

// Reads the next field; false when the program ends with a fault report.
[[nodiscard]] bool readField(TextFile& file, std::string& field);

// True when no character is left, or the next is a Ctrl-Z.
bool atEndOfFile(TextFile& file);

// Closes the file if it is open.
void closeTextFile(TextFile& file);
