// SPDX-License-Identifier: MIT
// Everyday use on Linux through the real program: files with line feeds alone, blank lines
// between commands, a dry run that fails on a command it would not send, and the hints on
// standard error that fit the case.
#include <filesystem>

#include "e2e_checks.h"

namespace {

std::string headingOf(const std::string& name) {
  return "\r\nProcessing commands for filename " + name + ".\r\n\r\n";
}

std::string closingOf(const std::string& name) {
  return "\r\nAll commands in file " + name + " have been processed.\r\n";
}

struct FileRun {
  RunResult result;
  ByteRecord record;
};

FileRun runFile(const TempDir& dir, const std::vector<std::string>& args) {
  Emulator emulator;
  FileRun run;
  if (!startEmulator(emulator, quickEmulator({}))) return run;
  run.result = runLampwright({.args = args, .port = emulator.device, .dir = dir.path});
  run.record = readRecord(emulator);
  return run;
}

// Seconds from the end of the replies to each immediate command to the first byte of the next.
std::vector<double> gapsBetweenCommands(const ByteRecord& record) {
  std::vector<Request> commands;
  for (const Request& request : requests(record))
    if (request.code == 0x01) commands.push_back(request);
  std::vector<double> gaps;
  for (size_t i = 1; i < commands.size(); ++i) {
    Nanos lastReply = -1;
    for (const LineByte& b : record.bytes)
      if (b.direction == Direction::ToProgram && b.at < commands[i].firstAt) lastReply = b.at;
    gaps.push_back(static_cast<double>(commands[i].firstAt - lastReply) / 1e9);
  }
  return gaps;
}

const std::string kLineFeedFile = "A 1 ON\nA 2 OFF\nA 3 DIM 8\n";

}  // namespace

TEST(E2eEveryday, AFileWithLineFeedsAloneRunsNothingAndFailsUnlessReadByLines) {
  TempDir dir;
  dir.write("lf.txt", kLineFeedFile);
  FileRun plain = runFile(dir, {"@lf.txt"});
  EXPECT_EQ(plain.result.out, kBanner + kStatusOk + headingOf("LF.TXT") + closingOf("LF.TXT"));
  EXPECT_EQ(plain.result.err,
            "lampwright: lf.txt: line ends are line feeds only, so its lines run together into "
            "one command, the file runs nothing and the run ends with status 1 (read it with "
            "--lines, or end each line with CR LF, e.g. with unix2dos)\n"
            "lampwright: lf.txt:1: \"A 1 ONA 2 OFFA 3 DIM 8\" is the last field, which is not "
            "run (end the file with an empty line, or read it with --lines)\n");
  EXPECT_EQ(plain.result.exitStatus, 1);
  expectOnlyRequested(plain.record, {});

  // The same file by lines: every line runs, the last one too, with the usual console.
  FileRun lines = runFile(dir, {"--lines", "@lf.txt"});
  EXPECT_EQ(lines.result.out, kBanner + kStatusOk + headingOf("LF.TXT") + kBatchA1On + kBatchA2Off +
                                  kBatchA3Dim8 + closingOf("LF.TXT"));
  EXPECT_EQ(lines.result.err, "");
  EXPECT_EQ(lines.result.exitStatus, 0);
  expectOnlyRequested(lines.record, {kFrameA1On, kFrameA2Off, kFrameA3Dim8});
}

TEST(E2eEveryday, ByLinesEveryLineEndEndsACommandAndFieldsKeepTheirRules) {
  TempDir dir;
  // CR LF, CR and LF line ends; a comma; a quoted field with a line end inside; a Ctrl-Z
  // that ends the file before its last line; no line end after the last command run.
  dir.write("mixed.txt",
            "a 1 on\r\nA 2 OFF\rA 3 DIM 8,\"A\n3 ON\"\nA 3 ON\x1A"
            "A 9 ON\n");
  FileRun run = runFile(dir, {"-l", "@mixed.txt"});
  EXPECT_EQ(run.result.out, kBanner + kStatusOk + headingOf("MIXED.TXT") + kBatchA1On +
                                kBatchA2Off + kBatchA3Dim8 +
                                // The quoted field keeps its line feed, so its words are not
                                // single-blank separated: refused, as in any file.
                                "Sending command: \r\nERROR: Incorrect entry in command line.\r\n"
                                "Sending command: A          3             ON\r\n" +
                                closingOf("MIXED.TXT"));
  EXPECT_EQ(run.result.exitStatus, 1);
  expectOnlyRequested(run.record, {kFrameA1On, kFrameA2Off, kFrameA3Dim8, kFrameA3On});
}

TEST(E2eEveryday, BlankLinesBetweenCommandsAreNoErrorAndNoPause) {
  TempDir dir;
  dir.write("groups.txt", "A 1 ON\r\n\r\n   \r\nA 2 OFF\r\n\r\n");
  FileRun run = runFile(dir, {"@groups.txt"});
  // Each empty field prints its heading without a line end; the next heading continues the
  // line, and the echo follows by the print zones: "A" tabs to column 57, where "2" leaves
  // no zone on the line, so OFF begins the next.
  EXPECT_EQ(run.result.out, kBanner + kStatusOk + headingOf("GROUPS.TXT") + kBatchA1On +
                                "Sending command: Sending command: Sending command: A    2"
                                "\r\nOFF\r\n" +
                                closingOf("GROUPS.TXT"));
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.exitStatus, 0);
  expectOnlyRequested(run.record, {kFrameA1On, kFrameA2Off});
  // One command pause between the two; two more would put them three seconds apart.
  const std::vector<double> gaps = gapsBetweenCommands(run.record);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_GE(gaps[0], 1.0);
  EXPECT_LT(gaps[0], 2.0);
  RecordProperty("gap_s", std::to_string(gaps[0]));

  // An empty command line outside a file is still refused.
  RunResult line = runLampwright({.args = {"-n", ""}, .port = "/nonexistent/tty"});
  EXPECT_NE(line.out.find("ERROR: Incorrect entry in command line."), std::string::npos);
  EXPECT_EQ(line.exitStatus, 1);
}

TEST(E2eEveryday, ACheckFailsWhenACommandOfTheFileWouldNotBeSent) {
  TempDir dir;
  dir.write("noend.txt", "A 1 ON\r\nA 2 OFF\r\n");
  dir.write("blank.txt", "A 1 ON\r\n\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"-n", "@noend.txt"}, 1},             // the last line is read and not run
      {{"-n", "--lines", "@noend.txt"}, 0},  // by lines it runs
      {{"-n", "@blank.txt"}, 0},             // the empty last line holds no command
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    RunResult result = runLampwright({.args = c.args, .port = "/nonexistent/tty", .dir = dir.path});
    EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
  }
}

TEST(E2eEveryday, EachHintFitsItsCase) {
  TempDir dir;
  const std::string missing = "/nonexistent/ttyUSB0";
  const std::string lostOutput = "lampwright: standard output: No space left on device\n";
  struct Case {
    std::string name;
    ::Run run;
    std::string err;  // the first line or lines of standard error
    int status;
  };
  std::vector<Case> cases = {
      {"named by LAMPWRIGHT_PORT",
       {.args = {"A", "3", "ON"}, .port = missing},
       "lampwright: " + missing + ": No such file or directory (named by LAMPWRIGHT_PORT)\n",
       255},
      {"named by --port",
       {.args = {"--port", missing, "A", "3", "ON"}},
       "lampwright: " + missing + ": No such file or directory (named by --port)\n",
       255},
      {"--port wins over LAMPWRIGHT_PORT",
       {.args = {"-p", missing, "A", "3", "ON"}, .port = "/dev/null"},
       "lampwright: " + missing + ": No such file or directory (named by --port)\n",
       255},
      {"a command file named as typed",
       {.args = {"-n", "@Missing/Evening.Txt"}, .dir = dir.path},
       "lampwright: Missing/Evening.Txt: No such file or directory\n",
       255},
      {"a trace setting of no meaning",
       {.args = {"-n", "A", "3", "ON"}, .env = {{"LAMPWRIGHT_TRACE", "maybe"}}},
       "lampwright: LAMPWRIGHT_TRACE=maybe is not one of 1, yes, true, on, 0, no, false, off: "
       "no trace\n",
       0},
      {"a trace switched off",
       {.args = {"-n", "A", "3", "ON"}, .env = {{"LAMPWRIGHT_TRACE", "off"}}},
       "",
       0},
      {"--help to a full disk", {.args = {"--help"}, .output = "/dev/full"}, lostOutput, 1},
      {"--version to a full disk", {.args = {"-V"}, .output = "/dev/full"}, lostOutput, 1},
      {"--check to a full disk",
       {.args = {"--check", "A", "3", "ON"}, .output = "/dev/full"},
       lostOutput,
       1},
  };
  // Where the default device is missing, neither --port nor LAMPWRIGHT_PORT was given.
  if (!std::filesystem::exists("/dev/ttyS1")) {
    cases.push_back({"the default device",
                     {.args = {"A", "3", "ON"}},
                     "lampwright: /dev/ttyS1: No such file or directory (set LAMPWRIGHT_PORT "
                     "or use --port)\n",
                     255});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = runLampwright(c.run);
    // A fault report adds its own line after the hint.
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    if (c.status != 255) {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(result.exitStatus, c.status);
  }
}
