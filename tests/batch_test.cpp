// SPDX-License-Identifier: MIT
// Batch mode up to the first command: headings, opening faults and fields never executed.
#include "batch/batch.h"

#include "fixtures.h"

namespace {

const std::string kHeadings = "\r\nProcessing commands for filename ";

}  // namespace

class BatchFile : public ConsoleTest {
 protected:
  void TearDown() override {
    closeTextFile(commandFile);
    ConsoleTest::TearDown();
  }
  TempDir dir;
};

TEST_F(BatchFile, FileThatGivesNothingToExecute) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"one line with a line end", "A 1 ON\r\n"},
      {"one line without a line end", "A 1 ON"},
      {"Ctrl-Z first",
       "\x1A"
       "A 1 ON\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetRunState();
    out.clear();
    const std::string name = upperCase(dir.write("evening.txt", c.bytes).string());
    std::string commandText = "@" + name;
    std::string fileName;
    EXPECT_TRUE(processCommandFile(commandText, fileName));
    EXPECT_EQ(fileName, name);
    EXPECT_EQ(out, kHeadings + name + ".\r\n\r\n");
    EXPECT_EQ(commandFile.fd, -1) << "the command file is closed when it is done";
    EXPECT_FALSE(run.end.requested);
  }
}

TEST_F(BatchFile, NameIsTheTextAfterTheAtSignBlanksIncluded) {
  struct Case {
    std::string commandText;
    std::string fileName;
    std::string fault;
  };
  const Case cases[] = {
      {"@", "", "Bad file name or number"},
      {"@NOWHERE.TXT", "NOWHERE.TXT", "File not found"},
      {"@ LIGHTS.TXT", " LIGHTS.TXT", "File not found"},
  };
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path);
  dir.write("lights.txt", "");  // the name with a leading blank is another file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandText);
    resetRunState();
    out.clear();
    std::string commandText = c.commandText;
    std::string fileName;
    EXPECT_FALSE(processCommandFile(commandText, fileName));
    EXPECT_EQ(fileName, c.fileName);
    // The headings stay; the fault report follows them.
    const std::string expected =
        kHeadings + c.fileName + ".\r\n\r\n\r\n" + c.fault + " in module LAMPWRT2 at address ";
    EXPECT_TRUE(out.starts_with(expected)) << out;
    EXPECT_EQ(run.end.status, 255);
  }
  std::filesystem::current_path(cwd);
}

TEST_F(BatchFile, OnlyBlanksLeftReadsPastTheEnd) {
  const std::string name = upperCase(dir.write("tail.txt", "  ").string());
  std::string commandText = "@" + name;
  std::string fileName;
  EXPECT_FALSE(processCommandFile(commandText, fileName));
  EXPECT_TRUE(out.starts_with(kHeadings + name + ".\r\n\r\n\r\nInput past end of file in module "))
      << out;
  EXPECT_EQ(run.end.status, 255);
}
