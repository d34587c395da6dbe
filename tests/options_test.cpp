// SPDX-License-Identifier: MIT
// The options in front of the command: which words are options, their values, the errors.
#include "console/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  bool ok = false;
  ProgramOptions chosen;
  std::string error;
};

Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "lampwright");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Parsed result;
  result.ok =
      parseOptions(static_cast<int>(words.size()), argv.data(), result.chosen, result.error);
  return result;
}

}  // namespace

TEST(Options, EveryFormSetsItsOptionAndTheCommandStartsAfterThem) {
  struct Case {
    std::vector<std::string> words;
    std::string port;
    bool check, status, quiet, trace;
    int commandStart;
  };
  const Case cases[] = {
      {{"A", "3", "ON"}, "", false, false, false, false, 1},
      {{"-p", "/dev/x10", "A", "3", "ON"}, "/dev/x10", false, false, false, false, 3},
      {{"-p/dev/x10", "A"}, "/dev/x10", false, false, false, false, 2},
      {{"--port", "/dev/x10", "@F"}, "/dev/x10", false, false, false, false, 3},
      {{"--port=/dev/x10", "@F"}, "/dev/x10", false, false, false, false, 2},
      {{"-n", "A", "3", "ON"}, "", true, false, false, false, 2},
      {{"--check", "@F"}, "", true, false, false, false, 2},
      {{"--status"}, "", false, true, false, false, 2},
      {{"-q", "--trace", "A"}, "", false, false, true, true, 3},
      {{"-nqp", "/dev/x", "A"}, "/dev/x", true, false, true, false, 3},
      {{"--quiet", "--", "-p", "A"}, "", false, false, true, false, 3},
      {{"-", "A"}, "", false, false, false, false, 1},
      {{"A", "-q"}, "", false, false, false, false, 1},
      {{"@F", "--check"}, "", false, false, false, false, 1},
      {{"--"}, "", false, false, false, false, 2},
      {{}, "", false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    SCOPED_TRACE(shown);
    Parsed parsed = parse(c.words);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.chosen.port, c.port);
    EXPECT_EQ(parsed.chosen.check, c.check);
    EXPECT_EQ(parsed.chosen.statusOnly, c.status);
    EXPECT_EQ(parsed.chosen.quiet, c.quiet);
    EXPECT_EQ(parsed.chosen.trace, c.trace);
    EXPECT_EQ(parsed.chosen.commandStart, c.commandStart);
  }
}

TEST(Options, WrongOptionsAreRefusedWithTheirMessage) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"-x", "A"}, "unknown option '-x'"},
      {{"-nx"}, "unknown option '-x'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--quiet=yes"}, "unknown option '--quiet=yes'"},
      {{"-5", "A"}, "unknown option '-5'"},
      {{"-p"}, "option '-p' needs a device"},
      {{"--port"}, "option '--port' needs a device"},
      {{"--port="}, "option '--port' needs a device"},
      {{"--status", "A", "3", "ON"}, "--status takes no command and no --check"},
      {{"--status", "-n"}, "--status takes no command and no --check"},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.words);
    EXPECT_FALSE(parsed.ok) << c.words.front();
    EXPECT_EQ(parsed.error, c.error) << c.words.front();
  }
}

TEST(Options, ThePortComesFromTheOptionThenTheEnvironmentThenTheDefault) {
  ProgramOptions chosen;
  unsetenv("LAMPWRIGHT_PORT");
  EXPECT_EQ(chosenPortPath(chosen), "/dev/ttyS1");
  setenv("LAMPWRIGHT_PORT", "/dev/ttyUSB0", 1);
  EXPECT_EQ(chosenPortPath(chosen), "/dev/ttyUSB0");
  chosen.port = "/dev/x10";
  EXPECT_EQ(chosenPortPath(chosen), "/dev/x10");
  unsetenv("LAMPWRIGHT_PORT");
}

TEST(Options, TheTraceIsAlsoSwitchedOnByTheEnvironment) {
  for (auto [value, on] : {std::pair{"1", true}, {"0", false}, {"", false}, {"yes", false}}) {
    setenv("LAMPWRIGHT_TRACE", value, 1);
    EXPECT_EQ(parse({"A"}).chosen.trace, on) << value;
  }
  unsetenv("LAMPWRIGHT_TRACE");
  EXPECT_FALSE(parse({"A"}).chosen.trace);
}
