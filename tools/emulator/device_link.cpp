// SPDX-License-Identifier: MIT
// The --link symlink: symlink(2) fails on any existing name, so nothing is ever overwritten.
#include "device_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

LinkOutcome makeDeviceLink(const std::string& path, const std::string& target, DeviceLink& link,
                           std::string& error) {
  if (symlink(target.c_str(), path.c_str()) != 0) {
    const int reason = errno;
    if (reason == EEXIST) {
      // Another emulator's link, a stale one or a file: whichever, it is not ours to remove.
      error = "cannot link " + path + ": it exists already; remove it or name another path";
      return LinkOutcome::Exists;
    }
    error = "cannot link " + path + ": " + std::strerror(reason);
    return LinkOutcome::Failed;
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) link.device = info.st_dev, link.inode = info.st_ino;
  link.path = path;
  return LinkOutcome::Made;
}

void removeDeviceLink(DeviceLink& link) {
  if (link.path.empty()) return;
  struct stat info {};
  // Someone may have replaced the link while the emulator ran: only the same file goes.
  if (lstat(link.path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_dev == link.device &&
      info.st_ino == link.inode) {
    unlink(link.path.c_str());
  }
  link.path.clear();
}
