// SPDX-License-Identifier: MIT
// Parsing the emulator's '<micros> <r|s> <hex>' lines and timing requests and replies.
#include "line_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kLeadInLength = 16;
// The least time the program lets pass between two bytes it sends.
constexpr Nanos kPacing = 40'000'000;
// One byte at 600 bit/s with a start and a stop bit.
constexpr Nanos kWireByte = 1'000'000'000 / 60;

}  // namespace

bool readRecord(const std::string& path, long& offset, std::vector<LineByte>& bytes,
                std::string& error) {
  bytes.clear();
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fseek(file, offset, SEEK_SET);
  char text[512];
  while (std::fgets(text, sizeof text, file) != nullptr) {
    // A line still being written waits for the next reading.
    if (std::strchr(text, '\n') == nullptr) break;
    offset = std::ftell(file);
    long long micros = 0;
    char direction = 0;
    unsigned value = 0;
    // Notes ('#') carry no byte.
    if (std::sscanf(text, "%lld %c %x", &micros, &direction, &value) != 3) continue;
    if (direction != 'r' && direction != 's') continue;
    bytes.push_back(
        {static_cast<Nanos>(micros) * 1000, direction == 'r', static_cast<uint8_t>(value)});
  }
  std::fclose(file);
  return true;
}

bool lineFigures(const std::vector<LineByte>& bytes, const Timed& timed, LineFigures& figures) {
  figures = LineFigures{};
  if (bytes.empty()) return false;
  const LineByte* first = nullptr;
  int inRequest = 0;     // bytes of the current request so far
  Nanos requestEnd = 0;  // when the last byte of the request before this reply came
  int inReply = 0;       // bytes of the current reply so far
  const LineByte* previous = nullptr;
  for (const LineByte& byte : bytes) {
    if (byte.fromProgram) {
      ++figures.bytesSent;
      if (first == nullptr) first = &byte;
      if (previous != nullptr && previous->fromProgram) {
        Nanos gap = byte.at - previous->at;
        if (gap < kPacing) {
          ++figures.shortGaps;
          if (!figures.pacedGaps.empty() && inRequest >= 2 &&
              figures.pacedGaps.back() + gap >= 2 * kPacing)
            ++figures.shortAfterLate;
        }
        figures.pacedGaps.push_back(gap);
        if (inRequest < kLeadInLength) figures.leadInGaps.push_back(gap);
      }
      inRequest = previous != nullptr && previous->fromProgram ? inRequest + 1 : 1;
      requestEnd = byte.at;
      inReply = 0;
    } else {
      ++figures.bytesReceived;
      ++inReply;
      // A reply whose last byte is later than its wire time adds the difference to the run;
      // only the lateness at its last byte counts, the rest overlaps it.
      bool lastOfReply = &byte == &bytes.back() || (&byte + 1)->fromProgram;
      if (lastOfReply) {
        Nanos late = byte.at - requestEnd - inReply * kWireByte;
        if (late > 0) figures.replyLateness += late;
      }
    }
    previous = &byte;
  }
  figures.firstByte = first != nullptr ? first->at - timed.start : 0;
  figures.lastByteToExit = timed.end - bytes.back().at;
  return true;
}
