/*
 * Starts programs as child processes for tests and reads what they print. ChildProcess runs a
 * command through /bin/sh in a process group of its own, with its standard output piped back.
 * readLine and readAll drain that pipe under deadlines, and wait polls waitpid. terminate sends
 * SIGTERM and then SIGKILL to the whole group. LoggedProcess execs argv directly and appends its
 * output to a file whose size serves as progress; finish appends thread stacks from gdb to that
 * file before killing a program that went silent.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/ProcessCpuTime.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {

namespace {

// Clamps at 0, so that a passed deadline gives poll an immediate check rather than a negative
// time-out, which poll would take as waiting for ever.
long long childRemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : left.count();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& command) {
  int pipeFds[2];
  // If this fails, or fork below fails, pid_ stays -1 and started() is false.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return;
  }
  if (pid == 0) {
    // Runs only in the child.
    setpgid(0, 0);  // its own group, so terminate() reaches the programs it starts
    dup2(pipeFds[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed; 127 is the status a shell gives for a command it cannot run.
    _exit(127);
  }
  // The parent sets the group too, so kill(-pid_) works even if it signals before the child ran
  // its own setpgid.
  setpgid(pid, pid);
  // Without this close, read would never see end of output, since the parent would still hold a
  // write end.
  close(pipeFds[1]);
  pid_ = pid;
  out_ = pipeFds[0];
}

LoggedProcess::LoggedProcess(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) return;
  // Opened before fork, so the child inherits it. O_APPEND keeps earlier contents and lets
  // finish() append gdb's stacks after the program's output.
  int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  outputPath_ = outputPath;
  std::vector<char*> args;
  // execv takes char*; the strings stay alive in the child until exec replaces it.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // execv does no PATH search, so argv[0] must be a path.
    execv(args[0], args.data());
    _exit(127);
  }
  close(out);
  // When fork failed, pid_ stays -1, so started() is false and kill() does nothing.
  if (pid > 0) pid_ = pid;
}

LoggedProcess::~LoggedProcess() { kill(); }

bool LoggedProcess::ended() {
  // A reaped pid cannot be waited for again, so the recorded status answers; a program never
  // started counts as ended.
  if (waitStatus_ || pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  waitStatus_ = status;
  return true;
}

std::uintmax_t LoggedProcess::printedBytes() const {
  std::error_code ec;
  // A missing file reads as 0 through the error_code instead of throwing.
  const std::uintmax_t size = std::filesystem::file_size(outputPath_, ec);
  return ec ? 0 : size;
}

bool LoggedProcess::waitWhilePrinting(const std::function<bool()>& done,
                                      std::chrono::milliseconds stall) {
  // What the program has printed is its progress.
  runUntilProgressing([&] { return done() || ended(); },
                      [this] { return std::to_string(printedBytes()); },
                      std::chrono::duration<double>(stall).count());
  // Evaluated once more after the loop, so a program that ended without done holding gives false.
  return done();
}

int LoggedProcess::finish(std::chrono::milliseconds stall) {
  waitWhilePrinting([this] { return ended(); }, stall);
  // Still running here means it printed nothing for `stall`.
  if (!ended()) {
    // Where a program that stopped printing stands: its threads' stacks, in its own output.
    const std::string where = "gdb -q -batch -p " + std::to_string(pid_) +
                              " -ex 'thread apply all bt 30' >>'" + outputPath_ +
                              "' 2>&1 </dev/null";
    // timeout bounds gdb itself; a nonzero status covers gdb missing, failing to attach, or timing
    // out.
    if (std::system(("timeout 120 " + where).c_str()) != 0) {
      std::ofstream(outputPath_, std::ios::app) << "(no stacks: gdb failed)\n";
    }
    // Killed only after the stacks were taken, since gdb needs the live process.
    kill();
  }
  // For example, a program killed just above died by SIGKILL, so this gives -1.
  return waitStatus_ && WIFEXITED(*waitStatus_) ? WEXITSTATUS(*waitStatus_) : -1;
}

void LoggedProcess::kill() {
  if (pid_ <= 0 || waitStatus_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Blocking is bounded here because SIGKILL cannot be caught or ignored.
  waitpid(pid_, &status, 0);
  waitStatus_ = status;
}

ChildProcess::~ChildProcess() {
  // Kills the group and reaps it before the read end is closed.
  terminate();
  if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // A line already buffered is returned without polling.
    std::size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      // Strips a trailing CR, so CRLF output gives the same lines.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // At end of output, a last piece without a newline is returned once; the next call gives
    // nullopt.
    if (eof_ || out_ < 0) {
      if (buffer_.empty()) return std::nullopt;
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    struct pollfd p {
      out_, POLLIN, 0
    };
    // On time-out or poll error, the buffer is kept for the next call; the remaining time is
    // recomputed each round, so the whole call stays within `timeout`.
    if (poll(&p, 1, static_cast<int>(childRemainingMs(deadline))) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    // A read of 0 is end of output; a read error is treated the same way.
    if (n <= 0)
      eof_ = true;
    else
      buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Once an exit is recorded, the pid has been reaped and no longer names this program.
std::uint64_t ChildProcess::cpuTicks() const { return status_ ? 0 : ProcessTreeCpuTicks(pid_); }

std::string ChildProcess::readAll(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string all;
  // Starts with what readLine buffered but did not return, so no bytes are lost between the two.
  all.swap(buffer_);
  while (!eof_ && out_ >= 0) {
    struct pollfd p {
      out_, POLLIN, 0
    };
    // On time-out, whatever arrived so far is returned.
    if (poll(&p, 1, static_cast<int>(childRemainingMs(deadline))) <= 0) break;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0)
      eof_ = true;
    else
      all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // The cached status answers repeated calls after the reap.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit code is returned as-is; a signal gives 128 plus its number, as shells report it,
      // so SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after waitpid, so a zero time-out still looks once.
    if (childRemainingMs(deadline) == 0) return std::nullopt;
    struct pollfd none {};
    poll(&none, 0, 10);  // short pause between checks of the child's state
  }
}

void ChildProcess::signal(int number) {
  // The negative pid reaches the whole group set up in the constructor; nothing is sent after the
  // reap.
  if (pid_ > 0 && !status_) kill(-pid_, number);
}

void ChildProcess::terminate() {
  if (pid_ <= 0 || status_) return;
  signal(SIGTERM);
  // Allows 3 seconds for SIGTERM, then SIGKILL with 5 more.
  if (!wait(std::chrono::seconds(3))) {
    signal(SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

CommandResult runCommand(const std::string& command, std::chrono::milliseconds timeout) {
  ChildProcess child(command);
  CommandResult result;
  // Output ends only when the command and everything it started have closed the pipe, or at the
  // time-out.
  result.output = child.readAll(timeout);
  // -1 if it has not exited within 5 seconds; the destructor then terminates it.
  result.status = child.wait(std::chrono::seconds(5)).value_or(-1);
  return result;
}

void writeTextFile(const std::string& path, const std::string& text) {
  // trunc replaces any previous contents; binary writes the text byte for byte.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace lumra::test
