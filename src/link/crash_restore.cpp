// SPDX-License-Identifier: MIT
// The crash handler: restores the line and re-raises, with nothing but system calls.
#include "link/crash_restore.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The one process-wide record the handler reads: the line and what it must go back to.
struct CrashRecord {
  termios saved{};
  volatile sig_atomic_t fd = -1;  // written last when armed, first when disarmed
};

CrashRecord record;

// A stack of its own, so that the handler also runs when the fault is a stack overflow.
alignas(16) char alternateStack[64 * 1024];

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

void onCrash(int signal, siginfo_t*, void*) {
  restoreLineAndDie(signal);
}

}  // namespace

void installCrashRestore() {
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  for (int signal : kCrashSignals) {
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

void armCrashRestore(int fd, const termios& saved) {
  record.fd = -1;
  record.saved = saved;
  record.fd = fd;
}

void disarmCrashRestore() {
  record.fd = -1;
}

void restoreLineAndDie(int signal) {
  const int fd = record.fd;
  if (fd >= 0) {
    // tcsetattr is async-signal-safe (one ioctl); the kernel releases the lock at the exit.
    tcsetattr(fd, TCSANOW, &record.saved);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
  }
  // The default action, so that the exit status and any core dump are the signal's own.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // A signal the kernel cannot deliver by default any more (it should not happen): end anyway.
  _exit(128 + signal);
}
