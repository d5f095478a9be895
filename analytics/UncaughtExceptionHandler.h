#pragma once

#include <string>

namespace lumra {

// Crash capture of the analytics agent. A fatal signal (SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS)
// or an uncaught C++ exception writes one crash record to a file opened in advance, then the
// process dies as it would have: the default action of the signal, or abort. The next start
// turns the file into an error record ("reason\naddresses\nstack") of the same application
// version, which the first report carries.
//
// Only async-signal-safe work happens at crash time: the record's fixed part (application
// version, session id) is prepared beforehand, backtrace is loaded at installation, and the
// handler only reads the clock, writes and re-raises. It runs on an alternate signal stack where
// the thread has one (installAlternateStack), so a stack overflow is recorded too. SIGPIPE is not a
// crash: the process ignores it.
class UncaughtExceptionHandler {
 public:
  // The signal's name ("SIGSEGV"), or "SIG<number>" for one the table lacks.
  static std::string signalName(int signal);
  // <Caches>/.<bundle identifier>_uman_crash.
  static std::string crashFilePath();
  // Adopts the crash record the last run left (an error record when it is of this application
  // version), then opens the crash file for this run and installs the handlers. Once per
  // process; later calls only adopt nothing.
  static void install();
  // Gives the calling thread an alternate signal stack, so that a stack overflow on it is still
  // recorded; install() does so for its own thread. False when none could be set up.
  static bool installAlternateStack();
  // The session id a crash record names; kept current by the agent.
  static void setSessionId(const std::string& sessionId);
  // Test hook: restores the default handlers and closes the crash file.
  static void uninstallForTesting();
};

}  // namespace lumra
