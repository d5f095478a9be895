#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra::test {

// A program the test starts through /bin/sh, with its standard output readable line by line
// (standard error goes to the test's). Killed and reaped when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::string& command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of output (without its line end); nullopt at end of output or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Processor time the program and those it started have used so far (see ProcessCpuTime.h):
  // the progress of a program that works long before it prints, such as a slow start.
  std::uint64_t cpuTicks() const;
  // Everything still to come, byte for byte, until the program closes its output or the
  // time-out.
  std::string readAll(std::chrono::milliseconds timeout);
  // Waits for the exit; the exit status, or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends `number` to the program and those it started.
  void signal(int number);
  void terminate();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
  std::optional<int> status_;
};

// A program the test starts directly (argv[0] is its path), its standard output and error
// appended to a file, so that what it printed stays readable after it was killed. Killed and
// reaped when the object goes.
class LoggedProcess {
 public:
  LoggedProcess(const std::vector<std::string>& argv, const std::string& outputPath);
  ~LoggedProcess();
  LoggedProcess(const LoggedProcess&) = delete;
  LoggedProcess& operator=(const LoggedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // True once the program ended (it is reaped then; finish() still gives its status).
  bool ended();
  // Waits until `done` holds or the program ends, for as long as the program goes on printing
  // (pumping the main run loop meanwhile, as runUntilProgressing does): a program working slowly
  // on a busy machine is waited for, one silent for `stall` is not.
  // Returns done()'s last value.
  bool waitWhilePrinting(const std::function<bool()>& done, std::chrono::milliseconds stall);
  // Waits for the end (while the program prints, as above): the exit status, or -1 when it died
  // by a signal or stayed silent for `stall` (it is killed then).
  int finish(std::chrono::milliseconds stall);
  // Ends it at once (SIGKILL) and reaps it.
  void kill();

 private:
  pid_t pid_ = -1;
  // How much the program has printed so far.
  std::uintmax_t printedBytes() const;

  std::optional<int> waitStatus_;
  std::string outputPath_;
};

// Runs a command to its end (bounded by the time-out) and returns its exit status and output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult runCommand(const std::string& command,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Writes a whole file (test scripts and fixtures).
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace lumra::test
