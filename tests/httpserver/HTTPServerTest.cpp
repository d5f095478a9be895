/*
 * Tests the HTTP server end to end. Most cases start a ServerFixture on a loopback port, write
 * files into its temporary document root, and drive it with the curl command line or a raw socket,
 * then check bodies, headers and status codes in the captured output. The other cases build
 * servers directly to check port-zero binding, service publication, a port clash, and what stop
 * does to live connections. Curl output is read back as text, so a server failure shows up as
 * empty or mismatched output.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "HttpServer/HTTP/HTTPServer.h"
#include "platform/Foundation/Settings.h"
#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/httpserver/SocketTestSupport.h"

namespace lumra {
namespace {

using test::RunCommand;
using test::ServerFixture;
using test::ShellQuote;
using test::WriteFile;

// Standard error is discarded and --max-time caps each call at 10 s, so a hung server gives an
// empty string instead of a blocked test.
std::string Curl(const std::string& arguments) {
  return RunCommand("curl -s --max-time 10 " + arguments).output;
}

TEST(HTTPServerCurlTest, GetAndHeadServeWholeFiles) {
  ServerFixture f;
  // Port 0 means the fixture failed to start; every URL built below would then point nowhere.
  ASSERT_NE(f.port(), 0);
  // Sizes around the 64 KiB the connection keeps queued.
  for (std::size_t size : {0u, 1u, 100u, 65536u, 65537u, 200000u}) {
    SCOPED_TRACE(size);
    std::string name = "f" + std::to_string(size);
    std::string content = test::PatternBytes(size);
    WriteFile(f.file(name), content);
    // PatternBytes gives each size its own content, so a short or shifted body fails the
    // comparison.
    EXPECT_EQ(Curl(ShellQuote(f.url("/" + name))), content);
    // -I sends HEAD, so only headers are captured, yet Content-Length must still equal the file
    // size, e.g. 65537 for the file one byte past the boundary.
    std::string head = Curl("-I " + ShellQuote(f.url("/" + name)));
    EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_NE(head.find("Date: "), std::string::npos);
  }
}

TEST(HTTPServerCurlTest, DocumentRootLookup) {
  ServerFixture f;
  test::TempDir outside;
  WriteFile(outside.file("secret"), "secret");
  WriteFile(f.file("target"), "target body");
  // The links use absolute targets, so the server has to resolve real paths to tell inside from
  // outside the root.
  ASSERT_EQ(::symlink(f.file("target").c_str(), f.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("secret").c_str(), f.file("escape").c_str()), 0);
  ASSERT_EQ(::mkdir(f.file("dir").c_str(), 0755), 0);
  WriteFile(f.file("dir/index.html"), "index");
  ASSERT_EQ(::symlink(f.file("dir").c_str(), f.file("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), f.file("outdir").c_str()), 0);

  struct Case {
    std::string path;
    std::string expectedStatus;
    std::string expectedBody;
  };
  const Case cases[] = {
      {"/link", "200", "target body"},  // a link inside the root is served from its target
      {"/escape", "404", ""},           // a link leading out of the root is refused
      {"/dir/", "200", "index"},
      {"/dir/index.html", "200", "index"},
      {"/dirlink/index.html", "200", "index"},  // a link part-way down, staying inside
      {"/outdir/secret", "404", ""},            // a link part-way down, leading out
      {"/target/more", "404", ""},              // a file used as a folder
      {"/missing", "404", ""},
      {"/../" + outside.path().substr(1) + "/secret", "404", ""},
      {"/target%00.txt", "404", ""},
      {"/targ%65t", "200", "target body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // --path-as-is stops curl from collapsing "/../" before sending. -w appends a newline and the
    // status code after the body, so the last newline splits them: "target body\n200" gives body
    // "target body" and code "200".
    std::string out = Curl("--path-as-is -w '\\n%{http_code}' " + ShellQuote(f.url(c.path)));
    std::size_t nl = out.rfind('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(out.substr(nl + 1), c.expectedStatus);
    EXPECT_EQ(out.substr(0, nl), c.expectedBody);
  }
}

TEST(HTTPServerCurlTest, SeveralURLsShareOneConnection) {
  ServerFixture f;
  WriteFile(f.file("a"), "A");
  WriteFile(f.file("b"), "B");
  // One curl run with four URLs reuses a connection the server kept alive. -sv with standard error
  // merged exposes curl's verbose lines, where each URL after the first should log a reuse, giving
  // three.
  auto result = RunCommand("curl -sv --max-time 10 " + ShellQuote(f.url("/a")) + " " +
                               ShellQuote(f.url("/b")) + " " + ShellQuote(f.url("/missing")) + " " +
                               ShellQuote(f.url("/a")),
                           true);
  EXPECT_EQ(result.exitCode, 0);
  std::size_t reuses = 0;
  // Searching resumes one past each match, so no occurrence is counted twice.
  for (std::size_t pos = 0;
       (pos = result.output.find("Re-using existing connection", pos)) != std::string::npos;
       ++pos) {
    ++reuses;
  }
  EXPECT_EQ(reuses, 3u) << result.output;  // a 404 keeps the connection too
}

TEST(HTTPServerTest, PortZeroAndPublication) {
  auto server = HTTPServer::create();
  server->setInterface("localhost");
  Error error;
  ASSERT_TRUE(server->start(&error)) << error.localizedDescription();
  EXPECT_TRUE(server->isRunning());
  // port() returns the configured port, 0 here, while listeningPort() returns the port the socket
  // was actually bound to.
  EXPECT_EQ(server->port(), 0);
  std::uint16_t port = server->listeningPort();
  EXPECT_NE(port, 0);
  // No type: nothing is published.
  EXPECT_EQ(server->publishedName(), std::nullopt);
  for (const auto& p : NSNetService::publishedServices()) EXPECT_NE(p.port, port);
  server->stop();
  EXPECT_EQ(server->listeningPort(), 0);

  server->setType("_http._tcp.");
  server->setName("lumra-test");
  server->setTXTRecordDictionary(std::vector<std::pair<std::string, std::string>>{{"k", "v"}});
  ASSERT_TRUE(server->start());
  port = server->listeningPort();
  EXPECT_EQ(server->publishedName(), "lumra-test");
  bool found = false;
  for (const auto& p : NSNetService::publishedServices()) {
    if (p.port == port) {
      found = true;
      EXPECT_EQ(p.type, "_http._tcp.");
      EXPECT_EQ(p.domain, "local.");
      // A TXT record holds length-prefixed entries, so 3 is the length of "k=v".
      EXPECT_EQ(p.txtRecord, (Data{3, 'k', '=', 'v'}));
    }
  }
  EXPECT_TRUE(found);
  // A port in use fails with the socket's error and leaves the server stopped.
  auto second = HTTPServer::create();
  second->setInterface("localhost");
  // Binding the port the first server still holds makes this start fail.
  second->setPort(port);
  EXPECT_FALSE(second->start(&error));
  EXPECT_EQ(error.code, EADDRINUSE);
  EXPECT_FALSE(second->isRunning());
  server->stop();
  EXPECT_EQ(server->publishedName(), std::nullopt);
}

// A kept-alive client that has had one reply.
int OpenKeptAlive(std::uint16_t port) {
  int fd = test::ConnectClient(port);
  // No Connection: close is sent, so the server keeps the connection open. The single recv only
  // waits for the reply to begin.
  test::SendAll(fd, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
  char buffer[256];
  ::recv(fd, buffer, sizeof buffer, 0);
  return fd;
}

TEST(HTTPServerTest, StopClosesOrKeepsLiveConnections) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    ServerFixture f;
    WriteFile(f.file("f"), "x");
    int fd = OpenKeptAlive(f.port());
    // Waits until the server has registered the connection, so that stop has a live one to act on.
    ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 1; }));
    // With false, the connection is closed and deregistered at once. With true, it stays counted
    // and is still served.
    f.server().stop(keep);
    EXPECT_FALSE(f.server().isRunning());
    if (!keep) {
      EXPECT_EQ(f.server().numberOfHTTPConnections(), 0u);
      EXPECT_TRUE(test::ClosedByPeer(fd));
    } else {
      EXPECT_EQ(f.server().numberOfHTTPConnections(), 1u);
      // Still served, and it deregisters once it dies.
      test::SendAll(fd, "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 0; }));
    }
    ::close(fd);
  }
}

}  // namespace
}  // namespace lumra
