// SPDX-License-Identifier: MIT
// Shared test fixtures: a captured console with a fresh run record, and a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/console.h"
#include "control/run_state.h"
#include "link/frame.h"

// Collects console output in `out` and starts every test from a fresh run record.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    commandFrame = CommandFrame{};
    console = Console{};
    console.capture = &out;
  }
  void TearDown() override { console = Console{}; }
  std::string out;
};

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
