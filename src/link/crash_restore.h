// SPDX-License-Identifier: MIT
// The line's settings restored when the program crashes: the one record a crash handler needs.
#pragma once

#include <termios.h>

// Installs the handlers of the signals a fault raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGSYS) on an alternate stack, so that a stack overflow is handled too.
void installCrashRestore();

// Notes the open line `fd` and the settings it had before it was set up.
void armCrashRestore(int fd, const termios& saved);

// Forgets the line, before it is restored and closed in order.
void disarmCrashRestore();

// Restores the noted line (settings, then DTR and RTS down) with direct system calls only,
// then raises `signal` again with its default action. Async-signal-safe; does not return.
[[noreturn]] void restoreLineAndDie(int signal);
