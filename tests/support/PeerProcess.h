#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lumra::test {

// A peer program a test runs on loopback (a SOCKS proxy, a TLS server), started with
// posix_spawn and stopped (SIGTERM, then waited for) when the object goes away. Its standard
// output can be read line by line; its standard error is discarded.
class PeerProcess {
 public:
  // Starts program (looked up in PATH) with args. running() tells whether it started.
  PeerProcess(const std::string& program, const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // The first output line that contains text, read for at most timeoutSeconds; nullopt when the
  // program ended or stayed silent that long.
  std::optional<std::string> waitForLine(const std::string& text, double timeoutSeconds);
  // The same line, waited for as long as the program works (uses the processor or prints): a
  // slow start on a busy machine is waited for; nullopt when the program ended or stood idle for
  // stallSeconds.
  std::optional<std::string> waitForLineWhileWorking(const std::string& text, double stallSeconds);

  // Waits until something accepts TCP connections on 127.0.0.1:port, trying for at most
  // timeoutSeconds. For peers that announce nothing when they are ready.
  static bool waitForListener(int port, double timeoutSeconds);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  // The output ended (or could not be read); counts what was read, the progress of a wait.
  bool ended_ = false;
  std::size_t bytesRead_ = 0;
};

}  // namespace lumra::test
