#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HttpServer/HTTP/HTTPServer.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {

struct ShellResult {
  int exitCode = -1;
  std::string output;
};

// Runs a shell command and collects its standard output (standard error too when asked).
ShellResult RunCommand(const std::string& command, bool withStderr = false);
// Single-quotes text for the shell.
std::string ShellQuote(const std::string& text);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Bytes 0..size-1 of a repeating pattern, so that any range can be checked.
std::string PatternBytes(std::size_t size);

// Sends request on a new loopback connection and returns everything the server sends until it
// closes, or until `seconds` pass.
std::string RawExchange(std::uint16_t port, const std::string& request, double seconds = 5);

// A setting override for the lifetime of the object: the suites share their process.
class ScopedSetting {
 public:
  ScopedSetting(std::string name, std::string value) : name_(std::move(name)) {
    Settings::setOverride(name_, std::move(value));
  }
  ~ScopedSetting() { Settings::clearOverride(name_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string name_;
};

// A server on loopback, port 0, serving files from a temporary document root.
class ServerFixture {
 public:
  explicit ServerFixture(HTTPServer::ConnectionClass connectionClass = nullptr);
  ~ServerFixture();

  std::string url(const std::string& path) const;
  std::string file(const std::string& name) const { return root_.file(name); }
  const std::string& root() const { return root_.path(); }
  std::uint16_t port() const { return port_; }
  HTTPServer& server() { return *server_; }
  const std::shared_ptr<HTTPServer>& serverPtr() { return server_; }

 private:
  TempDir root_;
  std::shared_ptr<HTTPServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace lumra::test
