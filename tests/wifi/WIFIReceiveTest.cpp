/*
 * Drives WIFIReceive against live peers and checks what it stores, what it reports and what it
 * leaves behind. Each test starts a peer process (a Python fake sender or nginx serving one file)
 * and learns its port. It then calls fetch, which builds a fresh WIFIReceive with a
 * ReceiveRecorder as delegate and spins the run loop until the recorder has seen success or an
 * error code. The mode string reaches the fake sender as the file-uuid header and picks its reply.
 * Each fetch gets its own temporary folder, so nothingLeft can check that the folder is gone after
 * success, after a refused store or after any bad reply.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/Static.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "wifi/WIFIReceive.h"

namespace lumra {
namespace {

// Body length the fake sender is told to produce on its command line; the tests offer this size,
// or one byte less to provoke a length mismatch.
constexpr std::uint64_t kFakeSize = 300000;

std::string receivePeerScript() {
  // The script sits in the folder named by the build-configured LUMRA_WIFI_PEERS_DIR.
  return std::string(LUMRA_WIFI_PEERS_DIR) + "/wifi_fake_sender.py";
}

// The fake sender's "READY <port>" line. It builds its file before it listens, which takes long
// on a busy machine: the wait lasts while it works.
std::optional<std::string> receiveSenderReady(test::PeerProcess& sender) {
  return sender.waitForLineWhileWorking("READY", 60);
}

// Reads a whole file as raw bytes; a missing file yields an empty string, because a failed
// ifstream reads nothing.
std::string receiveFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the last callback of each kind; done() turns true once either success or an error code has
// arrived, and fetch waits on exactly that.
class ReceiveRecorder : public WIFIReceiveDelegate {
 public:
  void WIFIReceiveSuccess(WIFIReceive&) override { succeeded = true; }
  void WIFIReceiveErrCode(int c, const std::string& msg, WIFIReceive&) override {
    code = c;
    message = msg;
  }
  void WIFIReceiveProgress(float p, WIFIReceive&) override { progress = p; }
  bool done() const { return succeeded || code.has_value(); }

  bool succeeded = false;
  // Empty until WIFIReceiveErrCode runs, so a success can never be mistaken for an error with code
  // 0.
  std::optional<int> code;
  std::string message;
  // Last reported fraction; a complete fetch is expected to end at exactly 1.0.
  float progress = 0;
};

class WIFIReceiveTest : public ::testing::Test {
 protected:
  // Fetches the file `mode` names from host:port; the temporary path is in a folder of its own.
  std::shared_ptr<ReceiveRecorder> fetch(const std::string& mode, int port, std::uint64_t size,
                                         WIFIReceive::StoreBlock store = nullptr) {
    // Counting before the path is built gives every fetch in a test a distinct tmpN folder, so a
    // leftover from one fetch cannot satisfy or spoil the next nothingLeft check.
    ++fetches;
    // A new recorder and receiver each time, so results of an earlier fetch in the same test
    // cannot leak into this one.
    recorder = std::make_shared<ReceiveRecorder>();
    receive = std::make_shared<WIFIReceive>();
    receive->delegate = recorder;
    // size is the length the receiver expects; when the sender delivers a different length, the
    // fetch ends in kWIFIReceiveServerBusy.
    receive->wifiFile = ShareFileInfo{"photo.jpg", mode, "h", "", size, 1, {}, {}};
    receive->wifiTmpPath = tmpFolder() + "/photo.jpg";
    receive->storeFile = std::move(store);
    FileReqInfo info;
    info.host = "127.0.0.1";
    info.port = std::to_string(port);
    info.token = "0123456789abcdef0123456789abcdef";
    // The receive completes on the run loop, so the loop is spun here for up to 30 seconds; a
    // timeout fails the expectation but still returns the recorder.
    receive->startReceiveWithReqInfo(info);
    EXPECT_TRUE(test::runUntil([&] { return recorder->done(); }, 30));
    return recorder;
  }
  // A folder per fetch, as every received file gets.
  std::string tmpFolder() const { return dir.file("tmp" + std::to_string(fetches)); }
  // Nothing of the fetch is left: file, ".download" and folder.
  bool nothingLeft() {
    // Polls rather than checking once, which gives removal up to 10 seconds of run-loop time after
    // the delegate callback.
    return test::runUntil([&] { return !std::filesystem::exists(tmpFolder()); }, 10);
  }

  test::TempSandbox sandbox;
  test::TempDir dir;
  std::shared_ptr<ReceiveRecorder> recorder;
  std::shared_ptr<WIFIReceive> receive;
  int fetches = 0;
};

TEST_F(WIFIReceiveTest, StoresExactlyTheOfferedBytesAndSendsTheTransferHeaders) {
  test::PeerProcess sender("python3", {receivePeerScript(), std::to_string(kFakeSize)});
  auto ready = receiveSenderReady(sender);
  ASSERT_TRUE(ready);
  // Skips the 6 characters of "READY ", so "READY 41234" gives port 41234.
  int port = std::stoi(ready->substr(6));

  std::string stored = dir.file("history/photo.jpg");
  // The store block moves the finished file into history and returns true to accept it; a block
  // returning false is the refusal case further down.
  auto result = fetch("ok", port, kFakeSize, [&](WIFIReceive&, const std::string& path) {
    std::filesystem::create_directories(dir.file("history"));
    std::filesystem::rename(path, stored);
    return true;
  });
  EXPECT_TRUE(result->succeeded);
  EXPECT_FLOAT_EQ(result->progress, 1.0f);
  std::string body = receiveFileText(stored);
  ASSERT_EQ(body.size(), kFakeSize);
  // The fake body follows byte i = (i * 7) % 251, so byte 1000 must be 7000 % 251 = 223; this
  // catches shifted data, not only a wrong length.
  EXPECT_EQ(static_cast<unsigned char>(body[1000]), (1000 * 7) % 251);
  EXPECT_TRUE(nothingLeft());

  // The sender reports the request it received as a HEADERS line, checked here for the exact
  // request line and the transfer's identifying headers.
  auto headers = sender.waitForLine("HEADERS", 30);
  ASSERT_TRUE(headers);
  EXPECT_NE(headers->find("\"line\": \"GET /getFile/ HTTP/1.1\""), std::string::npos);
  EXPECT_NE(headers->find("\"token\": \"0123456789abcdef0123456789abcdef\""), std::string::npos);
  EXPECT_NE(headers->find("\"file-uuid\": \"ok\""), std::string::npos);
  // device-uuid must be the value Static::generateUuid returns on this device.
  EXPECT_NE(headers->find("\"device-uuid\": \"" + Static::generateUuid() + "\""),
            std::string::npos);
  // Host names the peer alone, as the original receivers sent it.
  EXPECT_NE(headers->find("\"host\": \"127.0.0.1\""), std::string::npos);

  // A history that cannot take the file: 2013 and nothing left behind.
  result = fetch("ok", port, kFakeSize, [](WIFIReceive&, const std::string&) { return false; });
  // A store block that refuses the file turns an otherwise good transfer into
  // kWIFIReceiveServerBusy, and the folder must still be removed.
  EXPECT_EQ(result->code, kWIFIReceiveServerBusy);
  EXPECT_TRUE(nothingLeft());
}

TEST_F(WIFIReceiveTest, EveryBadReplyEndsWithItsCodeAndLeavesNothing) {
  test::PeerProcess sender("python3", {receivePeerScript(), std::to_string(kFakeSize)});
  auto ready = receiveSenderReady(sender);
  ASSERT_TRUE(ready);
  int port = std::stoi(ready->substr(6));
  struct Case {
    const char* mode;
    std::uint64_t offered;
    int code;
    const char* message;
  };
  // Each mode names a sender reply. The first case is a correct reply that runs one byte past the
  // offered size. Every case lists the code and the exact message the delegate must receive.
  const Case cases[] = {
      {"ok", kFakeSize - 1, kWIFIReceiveServerBusy, "服务器繁忙, 请稍候再试"},
      {"wronglen", kFakeSize, kWIFIReceiveServerBusy, "服务器繁忙, 请稍候再试"},
      {"nolen", kFakeSize, kWIFIReceiveServerBusy, "服务器繁忙, 请稍候再试"},
      {"404", kFakeSize, kWIFIReceiveNotFound, "文件不存在，可能已删除"},
      {"500", kFakeSize, kWIFIReceiveNetworkError, "网络连接失败"},
      {"404page", kFakeSize, kWIFIReceiveNotFound, "文件不存在，可能已删除"},
      {"500page", kFakeSize, kWIFIReceiveNetworkError, "网络连接失败"},
      {"503gzip", kFakeSize, kWIFIReceiveNetworkError, "网络连接失败"},
      {"206", kFakeSize, kWIFIReceiveNetworkError, "网络连接失败"},
      {"302", kFakeSize, kWIFIReceiveNetworkError, "网络连接失败"},
      {"reset", kFakeSize, kWIFIReceiveNetworkError, "网络连接失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto result = fetch(c.mode, port, c.offered);
    EXPECT_FALSE(result->succeeded);
    EXPECT_EQ(result->code, c.code);
    EXPECT_EQ(result->message, c.message);
    EXPECT_TRUE(nothingLeft());
  }
  // The redirect was not followed.
  for (int i = 0; i < 20; ++i) {
    // Drains the remaining HEADERS lines with a 0.2-second wait each and stops at the first
    // silence; none may request /elsewhere, which would mean the 302 was followed.
    auto line = sender.waitForLine("HEADERS", 0.2);
    if (!line) break;
    EXPECT_EQ(line->find("/elsewhere"), std::string::npos);
  }
}

TEST_F(WIFIReceiveTest, FetchesFromNginxServingTheFile) {
  test::TempDir web;
  ::chmod(web.path().c_str(), 0755);
  std::string file = web.file("f.bin");
  {
    std::ofstream out(file, std::ios::binary);
    // 200000 bytes following the pattern i % 253, compared whole against the stored copy after the
    // fetch.
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>(i % 253));
  }
  ::chmod(file.c_str(), 0644);
  // nginx is given a free loopback port, whereas the fake sender reports the port it chose.
  int port = test::FreeLoopbackPort();
  // Every path lies under the temp dir so nginx can run unprivileged, and only /getFile/ exists,
  // rewritten to f.bin so the receiver's GET /getFile/ returns the file.
  std::ofstream(web.file("nginx.conf"))
      << "worker_processes 1; pid " << web.file("nginx.pid") << "; error_log "
      << web.file("error.log") << ";\nevents {}\nhttp { access_log off; "
      << "client_body_temp_path " << web.path() << "; server { listen 127.0.0.1:" << port
      << "; location = /getFile/ { root " << web.path() << "; rewrite ^ /f.bin break; } } }\n";
  test::PeerProcess nginx("nginx",
                          {"-p", web.path(), "-c", web.file("nginx.conf"), "-g", "daemon off;"});
  // nginx prints no ready line, so the test waits until the port accepts connections.
  ASSERT_TRUE(test::PeerProcess::waitForListener(port, 30));

  std::string stored = dir.file("kept.bin");
  auto result = fetch("any", port, 200000, [&](WIFIReceive&, const std::string& path) {
    std::filesystem::rename(path, stored);
    return true;
  });
  // On failure, nginx's error log is printed with the message.
  EXPECT_TRUE(result->succeeded) << receiveFileText(web.file("error.log"));
  EXPECT_TRUE(receiveFileText(stored) == receiveFileText(file));

  // Without a store block, a one-byte mismatch against a real server still ends in
  // kWIFIReceiveServerBusy with nothing left behind.
  result = fetch("any", port, 199999);
  EXPECT_EQ(result->code, kWIFIReceiveServerBusy);
  EXPECT_TRUE(nothingLeft());
}

}  // namespace
}  // namespace lumra
