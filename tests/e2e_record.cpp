// SPDX-License-Identifier: MIT
// The end-to-end harness: the emulator's record read back, and a raw line to its device.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e.h"

static int64_t nowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

Record readRecord(const Emulator& emulator) {
  // The emulator writes each byte as it goes; wait until the record has been still a moment.
  std::error_code ignored;
  uintmax_t size = std::filesystem::file_size(emulator.record, ignored);
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uintmax_t now = std::filesystem::file_size(emulator.record, ignored);
    still = now == size ? still + 1 : 0;
    size = now;
  }
  Record record;
  std::ifstream in(emulator.record);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long micros = 0;
    std::string kind;
    fields >> micros >> kind;
    if (kind == "#") {
      std::string note;
      std::getline(fields >> std::ws, note);
      record.notes.push_back(note);
    } else if (kind == "r" || kind == "s") {
      unsigned value = 0;
      fields >> std::hex >> value;
      record.bytes.push_back({micros, kind == "r", static_cast<uint8_t>(value)});
    }
  }
  return record;
}

std::vector<LineByte> receivedTimed(const Record& record) {
  std::vector<LineByte> bytes;
  for (const LineByte& b : record.bytes)
    if (b.received) bytes.push_back(b);
  return bytes;
}

std::vector<uint8_t> receivedBytes(const Record& record) {
  std::vector<uint8_t> values;
  for (const LineByte& b : record.bytes)
    if (b.received) values.push_back(b.value);
  return values;
}

std::vector<uint8_t> sentBytes(const Record& record) {
  std::vector<uint8_t> values;
  for (const LineByte& b : record.bytes)
    if (!b.received) values.push_back(b.value);
  return values;
}

std::vector<Request> requests(const Record& record) {
  std::vector<Request> found;
  std::vector<LineByte> bytes = receivedTimed(record);
  Request current;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i].value == 0xFF) {
      if (current.leadIn++ == 0) current.firstMicros = bytes[i].micros;
      continue;
    }
    if (current.leadIn > 0 && (bytes[i].value == 0x04 || bytes[i].value == 0x01)) {
      current.code = bytes[i].value;
      for (size_t k = 0; current.code == 0x01 && k < 5 && i + 1 < bytes.size(); ++k)
        current.frame.push_back(bytes[++i].value);
      found.push_back(current);
    }
    current = Request{};
  }
  return found;
}

std::vector<std::string> powerLineEvents(const Record& record) {
  std::vector<std::string> events;
  const std::string prefix = "power line ";
  for (const std::string& note : record.notes)
    if (note.rfind(prefix, 0) == 0) events.push_back(note.substr(prefix.size()));
  return events;
}

int openRawLine(const std::string& device) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  return fd;
}

std::vector<uint8_t> readBytes(int fd, size_t count, double seconds) {
  std::vector<uint8_t> bytes;
  int64_t deadline = nowMicros() + static_cast<int64_t>(seconds * 1e6);
  while (bytes.size() < count) {
    int64_t left = deadline - nowMicros();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || poll(&entry, 1, static_cast<int>((left + 999) / 1000)) <= 0) break;
    uint8_t buffer[256];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

void writeBytes(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += n;
  }
}

std::string hexText(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    if (!text.empty()) text += ' ';
    text += two;
  }
  return text;
}
