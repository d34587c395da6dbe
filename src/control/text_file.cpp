// SPDX-License-Identifier: MIT
// Text files: case-blind opening by name, fields read through a buffer, the end-of-file test.
#include "control/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "control/fault.h"
#include "control/run_state.h"
#include "control/wait.h"

namespace {

constexpr size_t kChunk = 4096;
constexpr char kCtrlZ = 0x1A;

// How a look for the next byte ended.
enum class Fill { Data, End, Failed };

bool forbiddenInName(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '*':
    case '?':
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char foldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

std::string joinPath(const std::string& directory, std::string_view component) {
  if (directory.empty()) return std::string(component);
  if (directory.back() == '/') return directory + std::string(component);
  return directory + "/" + std::string(component);
}

std::vector<std::string_view> splitPath(std::string_view name) {
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (slash > start) components.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

// The entry of `directory` that matches `component` in any letter case, the first in byte
// order; empty when there is none. False when no file handle is left to list it.
bool findCaseVariant(const std::string& directory, std::string_view component, std::string& found) {
  found.clear();
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return errno != EMFILE && errno != ENFILE;
  while (const dirent* entry = readdir(listing)) {
    std::string_view entryName = entry->d_name;
    if (!sameIgnoringCase(entryName, component)) continue;
    if (found.empty() || entryName < found) found = entryName;
  }
  closedir(listing);
  return true;
}

// Rewrites every component of `name` to the name it has on disk. False with the fault that
// ends the program when a directory of the path does not exist or no handle is left; when a
// component cannot be looked at (access refused, a loop), the rest stays as given and the open
// itself tells what is wrong.
bool resolveCaseBlind(std::string_view name, std::string& path, Fault& fault) {
  const std::vector<std::string_view> components = splitPath(name);
  path = name.starts_with('/') ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string candidate = joinPath(path, components[i]);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) {
      if (errno == ENOTDIR) return (fault = Fault::PathNotFound, false);
      if (errno != ENOENT) {
        for (size_t j = i; j < components.size(); ++j) path = joinPath(path, components[j]);
        break;
      }
      std::string variant;
      if (!findCaseVariant(path, components[i], variant))
        return (fault = Fault::TooManyFiles, false);
      if (variant.empty()) {
        if (!last) return (fault = Fault::PathNotFound, false);
        path = candidate;  // the open reports the missing file
        break;
      }
      candidate = joinPath(path, variant);
      if (::stat(candidate.c_str(), &info) != 0) info.st_mode = 0;
    }
    if (!last && !S_ISDIR(info.st_mode)) return (fault = Fault::PathNotFound, false);
    path = std::move(candidate);
  }
  if (name.ends_with('/') && !path.ends_with('/')) path += '/';
  return true;
}

Fault openFault(int error) {
  switch (error) {
    case ENOTDIR:
      return Fault::PathNotFound;
    case EACCES:
      return Fault::PathFileAccessError;
    case EMFILE:
    case ENFILE:
      return Fault::TooManyFiles;
    default:
      return Fault::FileNotFound;
  }
}

// Refills the read-ahead once it is used up. A Ctrl-Z ends the data for good. A FIFO or
// device without bytes yet is waited for with the stop signals working.
Fill fill(TextFile& file) {
  if (file.position < file.buffer.size()) return Fill::Data;
  file.buffer.clear();
  file.position = 0;
  if (file.endOfData || file.fd < 0) return Fill::End;
  for (;;) {
    file.buffer.resize(kChunk);
    const ssize_t n = ::read(file.fd, file.buffer.data(), kChunk);
    if (n > 0) {
      file.buffer.resize(static_cast<size_t>(n));
      if (size_t stop = file.buffer.find(kCtrlZ); stop != std::string::npos) {
        file.buffer.resize(stop);
        file.endOfData = true;
      }
      return file.buffer.empty() ? Fill::End : Fill::Data;
    }
    file.buffer.clear();
    if (n == 0) {
      file.endOfData = true;
      return Fill::End;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Fill::Failed;
    if (waitFd(file.fd, kNoDeadline) == WaitResult::Stopped) return Fill::Failed;
  }
}

// The next byte, -1 at the end of the file, -2 when the program ends.
int peek(TextFile& file) {
  switch (fill(file)) {
    case Fill::Data:
      return static_cast<unsigned char>(file.buffer[file.position]);
    case Fill::End:
      return -1;
    case Fill::Failed:
      break;
  }
  // A stop signal has recorded its end already; a read error is the device's fault.
  if (!run.end.requested) (void)faultReport(Fault::DeviceIoError);
  return -2;
}

// Consumes `c` when it is the next byte; -2 when the program ends.
int consumeIf(TextFile& file, int c) {
  const int next = peek(file);
  if (next == c) ++file.position;
  return next;
}

}  // namespace

bool openForReading(std::string_view name, TextFile& file) {
  closeTextFile(file);
  if (name.empty()) return faultReport(Fault::BadFileNameOrNumber);
  const bool drive = name.size() >= 2 && name[1] == ':' && isLetter(name[0]);
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (forbiddenInName(c) || (c == ':' && !(drive && i == 1))) {
      return faultReport(Fault::BadFileName);
    }
  }
  // Linux has no drive letters, so a named drive never exists.
  if (drive) return faultReport(Fault::DeviceUnavailable);

  std::string path;
  Fault fault = Fault::FileNotFound;
  if (!resolveCaseBlind(name, path, fault)) return faultReport(fault);
  // Without O_NONBLOCK a FIFO with no writer would hold the open for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return faultReport(openFault(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return faultReport(Fault::PathFileAccessError);
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return faultReport(Fault::PermissionDenied);
  }
  file.fd = fd;
  return true;
}

bool atEndOfFile(TextFile& file) {
  // A read error counts as a byte still to come, so that the next field read reports it.
  return fill(file) == Fill::End || run.end.requested;
}

bool readField(TextFile& file, std::string& field) {
  field.clear();
  int c = peek(file);
  while (c == ' ') {
    ++file.position;
    c = peek(file);
  }
  if (c == -2) return false;
  if (c == -1) return faultReport(Fault::InputPastEndOfFile);

  if (c == '"') {
    ++file.position;
    while ((c = peek(file)) >= 0 && c != '"') {
      if (field.size() == kTextStorageLimit) return faultReport(Fault::OutOfStringSpace);
      field += static_cast<char>(c);
      ++file.position;
    }
    if (c == -2) return false;
    if (c == '"') ++file.position;
    while ((c = consumeIf(file, ' ')) == ' ') {
    }
    if (c == ',') return consumeIf(file, ',') != -2;
    if (c == '\r') {
      ++file.position;
      return consumeIf(file, '\n') != -2;
    }
    return c != -2;
  }

  // Blanks at the end are held back until something follows them, so that only the text
  // that stays in the field counts against the storage limit.
  size_t heldBlanks = 0;
  while ((c = peek(file)) >= 0) {
    ++file.position;
    if (c == ',') break;
    if (c == '\r') {
      if (consumeIf(file, '\n') == -2) return false;
      break;
    }
    if (c == '\n') {
      // A line feed does not end the field, nor does a carriage return right after it.
      if (consumeIf(file, '\r') == -2) return false;
      continue;
    }
    if (c == 0) continue;
    if (c == ' ') {
      if (!field.empty()) ++heldBlanks;
      continue;
    }
    if (c == '\t' && field.empty()) continue;
    if (field.size() + heldBlanks + 1 > kTextStorageLimit) {
      return faultReport(Fault::OutOfStringSpace);
    }
    field.append(heldBlanks, ' ');
    heldBlanks = 0;
    field += static_cast<char>(c);
  }
  return c != -2;
}

void closeTextFile(TextFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file = TextFile{};
}
