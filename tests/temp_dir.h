// SPDX-License-Identifier: MIT
// A temporary directory for the life of a test, with files written into it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// A directory that exists for the life of the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lampwright-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Writes `bytes` to the file `name` below the directory and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
};
