// SPDX-License-Identifier: MIT
// The timings of requests and replies in one run's bytes.
#include "line_figures.h"

#include "link/wire.h"

bool lineFigures(const std::vector<LineByte>& bytes, const Timed& timed, LineFigures& figures) {
  figures = LineFigures{};
  if (bytes.empty()) return false;
  const LineByte* first = nullptr;
  int inRequest = 0;     // bytes of the current request so far
  Nanos requestEnd = 0;  // when the last byte of the request before this reply came
  int inReply = 0;       // bytes of the current reply so far
  const LineByte* previous = nullptr;
  for (const LineByte& byte : bytes) {
    if (fromProgram(byte)) {
      ++figures.bytesSent;
      if (first == nullptr) first = &byte;
      if (previous != nullptr && fromProgram(*previous)) {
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
      inRequest = previous != nullptr && fromProgram(*previous) ? inRequest + 1 : 1;
      requestEnd = byte.at;
      inReply = 0;
    } else {
      ++figures.bytesReceived;
      ++inReply;
      // A reply whose last byte is later than its wire time adds the difference to the run;
      // only the lateness at its last byte counts, the rest overlaps it.
      bool lastOfReply = &byte == &bytes.back() || fromProgram(*(&byte + 1));
      if (lastOfReply) {
        Nanos late = byte.at - requestEnd - inReply * kByteTime;
        if (late > 0) figures.replyLateness += late;
      }
    }
    previous = &byte;
  }
  figures.firstByte = first != nullptr ? first->at - timed.start : 0;
  figures.lastByteToExit = timed.end - bytes.back().at;
  return true;
}
