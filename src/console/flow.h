// SPDX-License-Identifier: MIT
// The program flow: the order of the whole run, and its one way out.
#pragma once

// The banner's notice line, 33 characters.
inline constexpr const char* kNoticeLine = "X-10 lamp control over the CP290.";

// Runs the program for its arguments and returns the exit status.
int runProgram(int argc, char** argv);
