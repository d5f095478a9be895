#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/WebSocket.h"
#include "HttpServer/HTTP/WebSocketFrameReader.h"
#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/httpserver/SocketTestSupport.h"

namespace lumra {
namespace {

using test::RunCommand;
using test::ServerFixture;
using test::ShellQuote;
using test::WriteFile;

// Runs a python3 `websockets` client `script` against the server's "/ws" (its address is the
// script's first argument), for at most `seconds`; what it printed.
std::string RunWebSocketClient(const ServerFixture& f, const std::string& script, int seconds) {
  test::TempDir dir;
  WriteFile(dir.file("client.py"), script);
  const std::string url = "ws://127.0.0.1:" + std::to_string(f.port()) + "/ws";
  return RunCommand("timeout " + std::to_string(seconds) + " /usr/bin/python3 " +
                        ShellQuote(dir.file("client.py")) + " " + ShellQuote(url),
                    true)
      .output;
}

TEST(WebSocketKeyTest, KnownAnswers) {
  EXPECT_EQ(WebSocket::acceptForKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  auto answer = WebSocket::version76Answer("18x 6]8vM;54 *(5:  {   U1]8  z [  8",
                                           "1_ tx7X d  <  nw  334J702) 7]o}` 0",
                                           Data{'T', 'm', '[', 'K', ' ', 'T', '2', 'u'});
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin(), answer->end()), "fQJ,fN/4F4!~K~MH");
  EXPECT_EQ(WebSocket::version76Answer("123", "1 2", Data(8, 'x')), std::nullopt);  // no space
}

// Echoes each message. Keeps the socket of the last read that took bytes and had to wait, so
// that a test can wait until that read's time-out has been set.
class EchoWebSocket : public WebSocket {
 public:
  using WebSocket::WebSocket;
  void didReceiveMessage(const std::string& msg) override { sendMessage(msg); }
  void socketDidReadPartialDataOfLengthTag(const std::shared_ptr<GCDAsyncSocket>& sock, std::size_t,
                                           long) override {
    std::lock_guard lock(partial().mutex);
    partial().socket = sock;
  }
  struct Partial {
    std::mutex mutex;
    std::weak_ptr<GCDAsyncSocket> socket;
  };
  static Partial& partial() {
    static Partial p;
    return p;
  }
};

class WebSocketConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  std::shared_ptr<WebSocket> webSocketForURI(const std::string& path) override {
    if (path != "/ws") return nullptr;
    return WebSocket::create<EchoWebSocket>(*request, asyncSocket);
  }
};

// A client frame as the socket hands it to the reader: masked with the RFC's example key.
Data WebSocketTestMaskedFrame(std::uint8_t first, const std::string& payload) {
  const std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  Data frame{first};
  if (payload.size() < 126) {
    frame.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
  } else {
    frame.push_back(0x80 | 126);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
  }
  frame.insert(frame.end(), mask, mask + 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
  }
  return frame;
}

// Feeds bytes to a reader in the pieces it asks for; the results in order, as text.
std::vector<std::string> WebSocketTestReadAll(bool isRFC6455, const Data& bytes) {
  WebSocketFrameReader reader(isRFC6455);
  std::vector<std::string> results;
  std::size_t at = 0;
  while (at < bytes.size()) {
    WebSocketFrameReader::Read read = reader.next();
    std::size_t take = read.length;
    if (take == 0) {
      auto end =
          std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), read.terminator);
      if (end == bytes.end()) break;
      take = static_cast<std::size_t>(end - bytes.begin()) - at + 1;
    }
    if (at + take > bytes.size()) break;
    Data piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    auto result = reader.didRead(piece);
    if (result.kind == WebSocketFrameReader::Result::kMessage) {
      results.push_back("message " + result.message);
    } else if (result.kind == WebSocketFrameReader::Result::kClose) {
      results.push_back("close " + std::to_string(result.closePayload.size()));
      break;
    } else if (result.kind == WebSocketFrameReader::Result::kFail) {
      results.push_back("fail");
      break;
    }
  }
  return results;
}

TEST(WebSocketFrameReaderTest, FramesOfBothProtocols) {
  auto join = [](std::initializer_list<Data> frames) {
    Data all;
    for (const Data& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
  };
  using Events = std::vector<std::string>;
  std::string big(300, 'b');
  EXPECT_EQ(WebSocketTestReadAll(true, join({WebSocketTestMaskedFrame(0x81, "Hello"),
                                             WebSocketTestMaskedFrame(0x81, big),
                                             WebSocketTestMaskedFrame(0x81, "")})),
            (Events{"message Hello", "message " + big, "message "}));
  // A close answers with its status only, however long its reason.
  EXPECT_EQ(WebSocketTestReadAll(true, WebSocketTestMaskedFrame(0x88, "\x03\xe8going away")),
            (Events{"close 2"}));
  EXPECT_EQ(WebSocketTestReadAll(true, WebSocketTestMaskedFrame(0x88, "")), (Events{"close 0"}));
  const Data refused[] = {
      Data{0x81, 0x05, 'H', 'e', 'l', 'l', 'o'},  // not masked
      WebSocketTestMaskedFrame(0x01, "Hel"),      // a fragment
      WebSocketTestMaskedFrame(0x82, "\x01"),     // binary
      WebSocketTestMaskedFrame(0xC1, "x"),        // a reserved bit
      Data{0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1},   // a 64-bit length
  };
  for (const Data& frame : refused) {
    EXPECT_EQ(WebSocketTestReadAll(true, frame), (Events{"fail"}));
  }
  Data older = {0x00, 'h', 'i', 0xFF, 0x00, 0xFF, 0x80};
  EXPECT_EQ(WebSocketTestReadAll(false, older), (Events{"message hi", "message ", "fail"}));
}

TEST(WebSocketTest, PythonClientHandshakeEchoAndClose) {
  ServerFixture f(HTTPServer::connectionClassOf<WebSocketConnection>());
  const std::string client = R"(import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], ping_interval=None, compression=None,
                                  open_timeout=10, close_timeout=10) as ws:
        await ws.send("hello")
        print(await ws.recv())
        await ws.send("x" * 1000)
        print(len(await ws.recv()))
        await ws.close()
        print(ws.close_code)
asyncio.run(main())
)";
  EXPECT_EQ(RunWebSocketClient(f, client, 20), "hello\n1000\n1000\n");
  EXPECT_TRUE(test::runUntil([&] { return f.server().numberOfWebSocketConnections() == 0; }));
  EXPECT_TRUE(test::runUntil([&] { return f.server().numberOfHTTPConnections() == 0; }));
}

TEST(WebSocketTest, RawFramesAndTheOlderProtocol) {
  ServerFixture f(HTTPServer::connectionClassOf<WebSocketConnection>());
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // An unmasked client frame ends the connection.
  std::string raw = test::RawExchange(f.port(), upgrade + std::string("\x81\x02hi", 4));
  EXPECT_EQ(raw.rfind("HTTP/1.1 101 Web Socket Protocol Handshake\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  EXPECT_EQ(raw.find("\x81\x02hi"), std::string::npos);
  // No WebSocket for the path: 404.
  std::string other = upgrade;
  other.replace(4, 3, "/no");
  EXPECT_EQ(test::RawExchange(f.port(), other, 1).rfind("HTTP/1.1 404", 0), 0u);

  // The key1/key2 protocol: eight bytes after the header, a 16-byte answer, framed messages.
  std::string older =
      "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key1: 18x 6]8vM;54 *(5:  {   U1]8  z [  8\r\n"
      "Sec-WebSocket-Key2: 1_ tx7X d  <  nw  334J702) 7]o}` 0\r\n\r\nTm[K T2u";
  std::string reply = test::RawExchange(f.port(), older + std::string("\x00ping\xff", 6), 1);
  std::size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(reply.find("Sec-WebSocket-Location: ws://h/ws\r\n"), std::string::npos);
  EXPECT_EQ(reply.substr(end + 4), std::string("fQJ,fN/4F4!~K~MH\x00ping\xff", 22));
}

const char kWebSocketTestUpgrade[] =
    "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// An upgraded connection that has had one message echoed; -1 when that failed. Once the echo is
// back the server is already waiting for the next frame.
int OpenEchoedWebSocket(std::uint16_t port) {
  int fd = test::ConnectClient(port);
  if (fd < 0) return -1;
  Data frame = WebSocketTestMaskedFrame(0x81, "hi");
  test::SendAll(fd, kWebSocketTestUpgrade + std::string(frame.begin(), frame.end()));
  std::string received;
  char buffer[1024];
  while (received.find("\x81\x02hi") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ssize_t n = ::poll(&p, 1, 5000) > 0 ? ::recv(fd, buffer, sizeof buffer, 0) : 0;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return fd;
}

// A WebSocket holds its connection no longer than a plain one would: 30 s without a next frame,
// or 30 s into a frame that stops coming. WebSockets count against the connection cap.
TEST(WebSocketTest, IdleAndStalledWebSocketsCloseAndCountAgainstTheCap) {
  test::ScopedVirtualClock clock;
  test::ScopedSetting cap("httpserver.max_connections", "3");
  ServerFixture f(HTTPServer::connectionClassOf<WebSocketConnection>());
  WriteFile(f.file("f"), "served");
  test::TempDir dir;
  WriteFile(dir.file("client.py"), R"(import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], ping_interval=None, compression=None,
                                  open_timeout=10, close_timeout=10) as ws:
        await ws.send("hello")
        print(await ws.recv(), flush=True)
        await ws.wait_closed()
        print("closed", flush=True)
asyncio.run(main())
)");
  // Its lines are read as they come; `timeout` bounds every wait for one.
  std::unique_ptr<FILE, int (*)(FILE*)> python(
      ::popen(("timeout 20 /usr/bin/python3 " + ShellQuote(dir.file("client.py")) + " " +
               ShellQuote("ws://127.0.0.1:" + std::to_string(f.port()) + "/ws"))
                  .c_str(),
              "r"),
      ::pclose);
  ASSERT_TRUE(python);
  auto pythonLine = [&] {
    char line[256] = {};
    return std::fgets(line, sizeof line, python.get()) ? std::string(line) : std::string();
  };
  EXPECT_EQ(pythonLine(), "hello\n");
  int idle = OpenEchoedWebSocket(f.port());
  int stalled = OpenEchoedWebSocket(f.port());
  ASSERT_GE(idle, 0);
  ASSERT_GE(stalled, 0);
  {
    std::lock_guard lock(EchoWebSocket::partial().mutex);
    EchoWebSocket::partial().socket.reset();
  }
  // Two of the five bytes of a message.
  Data frame = WebSocketTestMaskedFrame(0x81, "hello");
  test::SendAll(stalled, std::string(frame.begin(), frame.end() - 3));
  std::shared_ptr<GCDAsyncSocket> stalledSocket;
  ASSERT_TRUE(test::runUntil([&] {
    std::lock_guard lock(EchoWebSocket::partial().mutex);
    stalledSocket = EchoWebSocket::partial().socket.lock();
    return stalledSocket != nullptr;
  }));
  // The partial read is reported before its read sets its time-out; one pass of the socket's
  // queue lets that happen.
  stalledSocket->performBlock([] {});
  stalledSocket.reset();
  ASSERT_TRUE(test::runUntil([&] { return f.server().numberOfWebSocketConnections() == 3; }));

  int refused = test::ConnectClient(f.port());
  EXPECT_TRUE(test::ClosedByPeer(refused));
  ::close(refused);

  clock.advance(29);
  EXPECT_FALSE(test::ClosedByPeer(idle, 100));
  EXPECT_FALSE(test::ClosedByPeer(stalled, 100));
  clock.advance(2);
  EXPECT_TRUE(test::ClosedByPeer(idle));
  EXPECT_TRUE(test::ClosedByPeer(stalled));
  EXPECT_EQ(pythonLine(), "closed\n");
  EXPECT_TRUE(test::runUntil([&] { return f.server().numberOfWebSocketConnections() == 0; }));
  ::close(idle);
  ::close(stalled);
  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/f"))).output, "served");
}

// Every WebSocket that ends disconnects its socket with a sync call onto the sockets' queue,
// from a pool thread: hundreds closing at once must not leave the pool waiting on itself.
TEST(WebSocketTest, ThreeHundredClosingAtOnceLeaveTheServerServing) {
  ServerFixture f(HTTPServer::connectionClassOf<WebSocketConnection>());
  WriteFile(f.file("page.txt"), "still serving");
  const std::string client = R"(import asyncio, sys, websockets
async def main():
    sockets = []
    for _ in range(6):
        sockets += await asyncio.gather(*[
            websockets.connect(sys.argv[1], ping_interval=None, compression=None,
                               open_timeout=20, close_timeout=10) for _ in range(50)])
    await asyncio.gather(*[ws.send("hi") for ws in sockets])
    echoes = await asyncio.gather(*[ws.recv() for ws in sockets])
    print(echoes.count("hi"))
    await asyncio.gather(*[ws.close() for ws in sockets])
asyncio.run(main())
)";
  EXPECT_EQ(RunWebSocketClient(f, client, 60), "300\n");
  std::string reply = test::RawExchange(
      f.port(), "GET /page.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 10);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nstill serving"), std::string::npos) << reply;
  EXPECT_TRUE(test::runUntil([&] { return f.server().numberOfWebSocketConnections() == 0; }));
}

}  // namespace
}  // namespace lumra
