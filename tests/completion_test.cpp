// SPDX-License-Identifier: MIT
// The bash completion script, sourced in bash and asked for completions as bash asks.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "fixtures.h"

namespace {

// The completions bash would offer for the command line `typed` (cursor at its end), run
// in `dir`, one per line; "FAILED" when bash could not be run.
std::string completionsFor(const TempDir& dir, const std::string& typed) {
  std::string script = "source '" LAMPWRIGHT_COMPLETION
                       "' || exit 3\n"
                       "cd '" +
                       dir.path.string() +
                       "' || exit 3\n"
                       "COMP_LINE='" +
                       typed +
                       "'; COMP_POINT=${#COMP_LINE}\n"
                       "_lampwright; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::string file = dir.write("ask.sh", script).string();
  FILE* pipe = popen(("bash '" + file + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return "FAILED";
  std::string out;
  char buffer[1024];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "FAILED " + out;
  return out;
}

}  // namespace

TEST(Completion, OffersTheWordsThatFitWhereTheCursorStands) {
  if (system("bash -c true") != 0) GTEST_SKIP() << "no bash";
  TempDir dir;
  dir.write("evening.txt", "");
  dir.write("every.txt", "");
  dir.write("other.txt", "");
  struct Case {
    std::string typed;
    std::string offered;
  };
  const Case cases[] = {
      {"lampwright ", "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ\nK\nL\nM\nN\nO\nP\n@\n"},
      {"lampwright -q a 1", "1\n10\n11\n12\n13\n14\n15\n16\n"},
      {"lampwright A 3 ", "ON\nOFF\nDIM\n"},
      {"lampwright a 3 o", "on\noff\n"},
      {"lampwright b al", "alloff\n"},
      {"lampwright A 3 DIM 9", "9\n"},
      {"lampwright --c", "--check\n"},
      {"lampwright --q", "--quiet\n"},
      {"lampwright --l", "--lines\n"},
      {"lampwright -l @ot", "other.txt\n"},
      // "@" breaks words for bash, so only the part after it is replaced.
      {"lampwright -n @ot", "other.txt\n"},
      {"lampwright --port /dev/nul", "/dev/null\n"},
      {"lampwright -p /dev/null @even", "evening.txt\n"},
      {"lampwright -- ", "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ\nK\nL\nM\nN\nO\nP\n@\n"},
      {"lampwright A 3 ON ", "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(completionsFor(dir, c.typed), c.offered) << c.typed;
  }
}
