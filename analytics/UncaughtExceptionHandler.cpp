/*
 * Records crashes of this run to a file and, at the next install, turns the last run's file into
 * an error record. install prepares everything the handlers need ahead of time: it opens the file,
 * fills the version field, loads the unwinder and sets the signal and terminate handlers. The
 * first handler to claim crashRecorded writes the record with raw write calls, then restores
 * default handling so the process still dies as it would have. crashAdoptLastRecord reads back the
 * line layout that crashWriteRecord writes.
 */
#include "analytics/UncaughtExceptionHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>

#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSUserDefaults.h"

namespace lumra {

namespace {

constexpr int kCrashSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
constexpr int kCrashMaxFrames = 128;
// Fixed buffers for version and session let the handler read text without allocating; longer text
// is cut to 255 bytes plus the terminator.
constexpr std::size_t kCrashFieldSize = 256;

struct CrashSignalName {
  int number;
  const char* name;
};
constexpr CrashSignalName kCrashSignalNames[] = {{SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
                                                 {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
                                                 {SIGSEGV, "SIGSEGV"}, {SIGTRAP, "SIGTRAP"}};

// What the handlers use, prepared before any crash. The session id is double-buffered: the
// main thread writes the buffer not in use, then switches the index.
std::atomic<int> crashFd{-1};
char crashVersion[kCrashFieldSize];
char crashSession[2][kCrashFieldSize];
std::atomic<int> crashSessionIndex{0};
// Set by the first handler that runs, so a signal raised during handling, or a terminate after a
// signal, writes no second record.
std::atomic<bool> crashRecorded{false};
std::terminate_handler crashPreviousTerminate = nullptr;
bool crashInstalled = false;
std::mutex crashInstallMutex;

void crashWrite(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    // A failed or zero-byte write ends the attempt; the rest of that piece is dropped rather than
    // retried.
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void crashWriteText(int fd, const char* text) { crashWrite(fd, text, std::strlen(text)); }

// Unsigned decimal or hex without the C library's formatting.
void crashWriteNumber(int fd, unsigned long long value, unsigned base) {
  char digits[32];
  int at = sizeof digits;
  do {
    // Digits are filled from the end, so 255 in base 16 leaves "ff" in the last two slots.
    digits[--at] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value > 0 && at > 0);
  crashWrite(fd, digits + at, sizeof digits - at);
}

// The record: version, session, time, reason, addresses, then the stack, one frame a line.
void crashWriteRecord(const char* reasonPrefix, const char* reason) {
  const int fd = crashFd.load();
  if (fd < 0) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  void* frames[kCrashMaxFrames];
  const int count = backtrace(frames, kCrashMaxFrames);
  crashWriteText(fd, crashVersion);
  crashWriteText(fd, "\n");
  crashWriteText(fd, crashSession[crashSessionIndex.load()]);
  crashWriteText(fd, "\n");
  crashWriteNumber(fd, static_cast<unsigned long long>(now.tv_sec), 10);
  crashWriteText(fd, "\n");
  crashWriteText(fd, reasonPrefix);
  crashWriteText(fd, reason);
  crashWriteText(fd, "\n(");
  for (int i = 0; i < count; ++i) {
    crashWriteText(fd, i == 0 ? "0x" : " 0x");
    crashWriteNumber(fd, reinterpret_cast<unsigned long long>(frames[i]), 16);
  }
  crashWriteText(fd, ")\n");
  // backtrace_symbols_fd writes the symbol lines straight to the file without allocating, unlike
  // backtrace_symbols.
  backtrace_symbols_fd(frames, count, fd);
  fsync(fd);
}

// A thread's alternate signal stack: a stack overflow leaves the thread's own stack no room for
// the handler. Taken down when the thread ends.
class CrashAlternateStack {
 public:
  bool install() {
    if (base_) return true;
    const long minimum = sysconf(_SC_SIGSTKSZ);
    size_ = static_cast<std::size_t>(minimum > 0 ? minimum : SIGSTKSZ) + 128 * 1024;
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size_;
    // If the stack is refused, the mapping is released and base_ stays null, so a later install
    // tries again.
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, size_);
      return false;
    }
    base_ = memory;
    return true;
  }
  ~CrashAlternateStack() {
    if (!base_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base_, size_);
  }

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
};

// Each thread needs a stack of its own, and the destructor runs when that thread ends.
thread_local CrashAlternateStack crashAlternateStack;

void crashRestoreDefaults() {
  // Default actions come back so that re-raising the signal, or abort, ends the process instead of
  // re-entering a handler.
  for (int number : kCrashSignals) ::signal(number, SIG_DFL);
}

const char* crashSignalNameOf(int number) {
  for (const CrashSignalName& entry : kCrashSignalNames) {
    if (entry.number == number) return entry.name;
  }
  return "an unnamed signal";
}

void crashSignalHandler(int number) {
  if (!crashRecorded.exchange(true)) {
    crashWriteRecord("Application received signal ", crashSignalNameOf(number));
  }
  // After the record, the default action is restored and the same signal is raised again, so the
  // process ends with the original signal.
  crashRestoreDefaults();
  ::raise(number);
}

[[noreturn]] void crashTerminateHandler() {
  if (!crashRecorded.exchange(true)) {
    std::string what = "an exception of unknown type";
    // Rethrowing is how the active exception is read: a std::exception gives its what() text,
    // while anything else keeps the unknown-type text.
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
    } else {
      what = "terminate called without an active exception";
    }
    crashWriteRecord("Uncaught exception: ", what.c_str());
  }
  crashRestoreDefaults();
  // SIGABRT now has its default action and crashRecorded is set, so no second record is attempted.
  std::abort();
}

void crashCopyField(char* field, const std::string& text) {
  std::size_t length = std::min(text.size(), kCrashFieldSize - 1);
  // Newlines become spaces so each field stays on one line of the record: "a\nb" is stored as "a
  // b".
  for (std::size_t i = 0; i < length; ++i) field[i] = text[i] == '\n' ? ' ' : text[i];
  field[length] = '\0';
}

// The crash file of the last run, as an error record of this version; nothing otherwise.
void crashAdoptLastRecord(const std::string& path) {
  std::ifstream in(path);
  if (!in) return;
  std::string version, session, time, reason, addresses;
  // A file with fewer than four lines is no usable record, and nothing is reported.
  if (!std::getline(in, version) || !std::getline(in, session) || !std::getline(in, time) ||
      !std::getline(in, reason)) {
    return;
  }
  std::getline(in, addresses);
  std::stringstream stack;
  stack << in.rdbuf();
  {
    // The last run crashed, whichever version it was.
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::state().appCrashed = true;
  }
  // Versions compare case-insensitively; a crash of another version sets appCrashed but is not
  // reported.
  if (ASCIILowercase(version) != ASCIILowercase(UMANUtil::appVersionString())) return;
  MobClickInternal::error(reason + "\n" + addresses + "\n" + stack.str());
  // Errors saved with this run's records are kept at the next load only for this version.
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject(Value(version), "UMAppVersion");
  defaults->synchronize();
}

}  // namespace

std::string UncaughtExceptionHandler::signalName(int signal) {
  for (const CrashSignalName& entry : kCrashSignalNames) {
    if (entry.number == signal) return entry.name;
  }
  return "SIG" + std::to_string(signal);
}

std::string UncaughtExceptionHandler::crashFilePath() {
  std::string pending = MobClickInternal::pendingFilePath();
  // Requires a pending path ending in ".plist": "x.plist" gives "x_crash".
  return pending.substr(0, pending.size() - std::strlen(".plist")) + "_crash";
}

void UncaughtExceptionHandler::install() {
  std::lock_guard lock(crashInstallMutex);
  if (crashInstalled) return;
  crashInstalled = true;
  const std::string path = crashFilePath();
  // The last run's file must be read before the O_TRUNC open below empties it.
  crashAdoptLastRecord(path);
  crashCopyField(crashVersion, UMANUtil::appVersionString());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Without the file no handler is installed, so crashes of this run are not recorded.
  if (fd < 0) return;
  crashFd.store(fd);
  // Loads the unwinder now, so that the handler loads nothing.
  void* frame[1];
  backtrace(frame, 1);
  // Covers the installing thread only; SA_ONSTACK uses an alternate stack only on threads that
  // have called installAlternateStack.
  installAlternateStack();
  struct sigaction action {};
  action.sa_handler = crashSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (int number : kCrashSignals) sigaction(number, &action, nullptr);
  crashPreviousTerminate = std::set_terminate(crashTerminateHandler);
}

bool UncaughtExceptionHandler::installAlternateStack() { return crashAlternateStack.install(); }

void UncaughtExceptionHandler::setSessionId(const std::string& sessionId) {
  // Writes the buffer the index does not name, then flips the index, so a handler reading the
  // current buffer sees a complete session id.
  const int next = 1 - crashSessionIndex.load();
  crashCopyField(crashSession[next], sessionId);
  crashSessionIndex.store(next);
}

void UncaughtExceptionHandler::uninstallForTesting() {
  std::lock_guard lock(crashInstallMutex);
  if (!crashInstalled) return;
  crashRestoreDefaults();
  std::set_terminate(crashPreviousTerminate);
  if (int fd = crashFd.exchange(-1); fd >= 0) ::close(fd);
  crashRecorded = false;
  crashInstalled = false;
}

}  // namespace lumra
