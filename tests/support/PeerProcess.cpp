/*
 * Starts a peer program and watches it from a test. The program's stdout arrives through a pipe
 * and its stderr is discarded. waitForLine reads that pipe into buffered_ and returns the first
 * line containing a given text. waitForLineWhileWorking repeats short waits for as long as the
 * peer shows progress. waitForListener retries loopback connects until the peer accepts on a port.
 * The destructor sends SIGTERM and reaps the child.
 */
#include "tests/support/PeerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/ProcessCpuTime.h"
#include "tests/support/RunLoopTestUtil.h"

extern char** environ;

namespace lumra::test {

namespace {

int peerRemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped to zero because poll treats a negative timeout as wait forever.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in peerLoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args) {
  int pipeFds[2];
  // The pipe is close-on-exec, but the dup2 onto stdout yields a descriptor without that flag, so
  // the child keeps only its stdout end.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  output_ = pipeFds[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> PeerProcess::waitForLine(const std::string& text,
                                                    double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  for (;;) {
    // Buffered lines are examined before reading again, and lines that do not match are discarded;
    // a trailing partial line waits for its newline.
    for (std::size_t end; (end = buffered_.find('\n')) != std::string::npos;) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      if (line.find(text) != std::string::npos) return line;
    }
    if (output_ < 0) {
      ended_ = true;
      return std::nullopt;
    }
    pollfd wait{output_, POLLIN, 0};
    // A timeout returns nullopt without setting ended_, so a later call may still succeed.
    if (::poll(&wait, 1, peerRemainingMilliseconds(deadline)) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    // End of stream or a read error marks the peer as ended, so later waits give up at once.
    if (n <= 0) {
      ended_ = true;
      return std::nullopt;
    }
    bytesRead_ += static_cast<std::size_t>(n);
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> PeerProcess::waitForLineWhileWorking(const std::string& text,
                                                                double stallSeconds) {
  std::optional<std::string> line;
  runUntilProgressing(
      [&] {
        // Each step waits at most 0.1 s, so the progress check below runs often.
        if (!line && !ended_) line = waitForLine(text, 0.1);
        return line || ended_;
      },
      [this] {
        // The key changes whenever the child's process tree uses CPU or new output arrives, for
        // example "153|2048" becoming "160|2048".
        return std::to_string(ProcessTreeCpuTicks(pid_)) + "|" + std::to_string(bytesRead_);
      },
      stallSeconds);
  return line;
}

bool PeerProcess::waitForListener(int port, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  // Each try is a real connect whose refusal comes at once; between tries the wait is for the
  // peer's start-up, bounded by the deadline.
  for (int attempt = 0; attempt < 1000 && peerRemainingMilliseconds(deadline) > 0; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = peerLoopbackAddress(port);
    // Each connect is blocking but on loopback it is accepted or refused at once; a failed
    // socket() only makes this try fail.
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (accepted) return true;
    ::poll(nullptr, 0, 5);
  }
  return false;
}

}  // namespace lumra::test
