// SPDX-License-Identifier: MIT
// The --link symlink to the device: made only where nothing is, removed only while still ours.
#pragma once

#include <sys/types.h>

#include <string>

// A symlink this emulator made, known by its file identity.
struct DeviceLink {
  std::string path;  // empty when no link was made
  dev_t device = 0;
  ino_t inode = 0;
};

// How making the link went.
enum class LinkOutcome { Made, Exists, Failed };

// Puts a symlink to `target` at `path`; never replaces anything already there (Exists).
// On Exists and Failed `error` holds the message.
LinkOutcome makeDeviceLink(const std::string& path, const std::string& target, DeviceLink& link,
                           std::string& error);

// Removes the link if `path` still holds the very symlink made; anything put there since stays.
void removeDeviceLink(DeviceLink& link);
