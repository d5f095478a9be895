/*
 * Implements helpers shared by the HTTP server tests: running shell commands through popen, shell
 * quoting, whole-file reads and writes, a repeating byte pattern, and a one-shot raw socket
 * exchange. It also implements ServerFixture, which starts a server on loopback with an ephemeral
 * port over a temporary document root and stops it when destroyed.
 */
#include "tests/httpserver/HTTPTestSupport.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/httpserver/SocketTestSupport.h"

namespace lumra::test {

ShellResult RunCommand(const std::string& command, bool withStderr) {
  ShellResult result;
  // Without the merge, standard error goes to /dev/null, so only standard output is collected.
  std::string full = command + (withStderr ? " 2>&1" : " 2>/dev/null");
  FILE* pipe = ::popen(full.c_str(), "r");
  // If popen fails, the result keeps exitCode -1 and empty output.
  if (!pipe) return result;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  // A command ended by a signal reports -1 instead of an exit status.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote ends the quoted run, adds an escaped quote, and reopens it, so it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PatternBytes(std::size_t size) {
  std::string text(size, '\0');
  // Byte i is 'a' + i % 26, so index 27 holds 'b' and the expected byte at any offset can be
  // recomputed.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::string RawExchange(std::uint16_t port, const std::string& request, double seconds) {
  int fd = ConnectClient(port);
  if (fd < 0) return "";
  SendAll(fd, request);
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The wait is at least 1 ms, so a deadline rounded down to 0 does not spin. A poll timeout or
    // error ends the exchange.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed; whatever was gathered so far is returned.
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

ServerFixture::ServerFixture(HTTPServer::ConnectionClass connectionClass)
    : server_(HTTPServer::create()) {
  server_->setDocumentRoot(root_.path());
  server_->setInterface("localhost");
  if (connectionClass) server_->setConnectionClass(std::move(connectionClass));
  Error error;
  // If start fails, port_ stays 0, which the tests check before using url().
  if (server_->start(&error)) port_ = server_->listeningPort();
}

ServerFixture::~ServerFixture() { server_->stop(); }

std::string ServerFixture::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace lumra::test
