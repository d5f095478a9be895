/*
 * Runs the WiFi HTTP server on loopback and checks, with curl and raw sockets, which fetches
 * WIFIOfferTable lets through and when it counts a file as sent. SetUp clears the shared table and
 * starts a server on a system-chosen port, which the table then records. TearDown clears the table
 * and its handlers, stops the server and restores the saved port. Each test offers files for a
 * peer uuid and address and accepts some, then fetches them with the transfer's token, device-uuid
 * and file-uuid headers while watching the table's sent, progress and cut handlers. The run loop
 * must keep turning during each fetch because some replies wait for it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "HttpServer/WifiHTTPConnection.h"
#include "foundation/Hash.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "wifi/WIFIOfferTable.h"

namespace lumra {
namespace {

// The accepting peer connects from 127.0.0.2, a stranger from 127.0.0.3.
constexpr const char* kServePeer = "127.0.0.2";
constexpr const char* kServeStranger = "127.0.0.3";
// The offer stores this uuid with a "uuid:" prefix, while requests send it bare in device-uuid.
constexpr const char* kServePeerUuid = "5D2C1A7E-0000-4000-8000-00000000AB01";
constexpr const char* kServeToken = "00112233445566778899aabbccddeeff";

std::string serveFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Byte i is (i * 131 + seed) % 256; for example i = 2 with seed = 1 gives 7. Different seeds keep
// the files distinguishable.
void serveWriteFile(const std::string& path, std::size_t size, int seed) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 131 + seed) % 256));
}

// exitCode is curl's exit status, or -1 if the shell did not exit normally; status is the HTTP
// code curl printed, or 0 if there was none.
struct CurlResult {
  int exitCode = -1;
  int status = 0;
  std::string headers;
  std::string body;
};

class WIFIServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is a shared singleton, so it is cleared before use and its handlers are reset in
    // TearDown to keep the tests independent.
    table = WIFIOfferTable::sharedTable();
    table->clear();
    // Saved so TearDown can restore it, since starting the server rewrites the table's port.
    savedServerPort = table->serverPort();
    // Port 0 lets the system pick; the real port is read back and must match what the table now
    // holds.
    server = WifiHTTPConnection::startServerOnAddress("127.0.0.1", *table, 0);
    ASSERT_TRUE(server);
    port = server->listeningPort();
    ASSERT_EQ(table->serverPort(), port);
  }
  void TearDown() override {
    table->clear();
    table->setSentHandler(nullptr);
    table->setProgressHandler(nullptr);
    table->setCutHandler(nullptr);
    if (server) server->stop();
    table->setServerPort(savedServerPort);  // later offers name the port of no server here
  }

  // curl from `from` with the transfer's headers; the main loop runs meanwhile (asset replies
  // wait for it).
  CurlResult curl(const std::string& fileUUID, const std::string& path = "/getFile/",
                  const std::string& from = kServePeer, const std::string& token = kServeToken,
                  const std::string& deviceUuid = kServePeerUuid, const std::string& extra = "") {
    // Old output files are removed first, so a curl that writes nothing reads as empty rather than
    // as the previous fetch.
    std::string out = dir.file("body"), hdrs = dir.file("headers");
    std::filesystem::remove(out);
    std::filesystem::remove(hdrs);
    // --interface binds curl to the given source address, which is how the server tells peer from
    // stranger. -w writes only the status code, such as 200, to the code file. extra adds options
    // such as -I, -r or --limit-rate.
    std::string command = "curl -s --max-time 60 -o " + out + " -D " + hdrs +
                          " -w '%{http_code}' --interface " + from + " -H 'token: " + token +
                          "' -H 'device-uuid: " + deviceUuid + "' -H 'file-uuid: " + fileUUID +
                          "' " + extra + " 'http://127.0.0.1:" + std::to_string(port) + path +
                          "' > " + dir.file("code");
    // curl runs on another thread through system(), so this thread can keep spinning the run loop;
    // calling system() directly here would block the loop the server needs.
    auto run = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    EXPECT_TRUE(test::runUntil(
        [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 90));
    int raw = run.get();
    CurlResult result;
    // WEXITSTATUS is meaningful only after a normal exit; otherwise -1 marks the run as failed.
    result.exitCode = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::string code = serveFileText(dir.file("code"));
    // curl prints 000 when no reply arrived, which stoi reads as 0; an empty file also gives 0.
    result.status = code.empty() ? 0 : std::stoi(code);
    result.headers = serveFileText(hdrs);
    result.body = serveFileText(out);
    return result;
  }

  // Builds an accepted offer entry for a file on disk, with its length taken from the file itself.
  ShareFileInfo offered(const std::string& uuid, const std::string& path) {
    ShareFileInfo file;
    file.fileName = uuid + ".bin";
    file.wifiFileUUID = uuid;
    file.wifiTransPath = path;
    file.fileLength = std::filesystem::file_size(path);
    file.accept = 1;
    return file;
  }

  // acceptSubset must be given the same "uuid:"-prefixed peer id that the offer used.
  void offerAndAccept(const std::vector<ShareFileInfo>& files) {
    table->offer(files, kServeToken, std::string("uuid:") + kServePeerUuid, kServePeer);
    ASSERT_TRUE(table->acceptSubset(files, std::string("uuid:") + kServePeerUuid));
  }

  test::TempDir dir;
  std::shared_ptr<WIFIOfferTable> table;
  std::shared_ptr<HTTPServer> server;
  std::uint16_t port = 0;
  std::uint16_t savedServerPort = 0;
};

TEST_F(WIFIServeTest, ServesAcceptedFilesOnlyToTheAcceptingPeerAndCountsEachOnce) {
  serveWriteFile(dir.file("a.bin"), 3 * 1024 * 1024 + 17, 1);
  serveWriteFile(dir.file("b.bin"), 1000, 2);
  std::vector<ShareFileInfo> files = {offered("A", dir.file("a.bin")),
                                      offered("B", dir.file("b.bin"))};
  // Calls are collected under a mutex; each records (files counted so far, files in the transfer),
  // for example (1, 2) after the first of two files.
  std::vector<std::pair<int, int>> sent;
  std::mutex sentMutex;
  table->setSentHandler([&](int count, int of) {
    std::lock_guard lock(sentMutex);
    sent.emplace_back(count, of);
  });

  // Offered but not yet accepted.
  table->offer(files, kServeToken, std::string("uuid:") + kServePeerUuid, kServePeer);
  // Before acceptance, the file must get a 404 even from the right peer with the right headers.
  EXPECT_EQ(curl("A").status, 404);
  ASSERT_TRUE(table->acceptSubset(files, std::string("uuid:") + kServePeerUuid));

  struct Refused {
    const char* what;
    std::string uuid, path, from, token, device, extra;
  };
  // Each request differs from a good one in exactly one way and must get an empty 404: a token
  // hashed from the uuid, an unknown file-uuid, a longer path, a query, HEAD, a stranger's
  // address, another device, or a path containing "..".
  const Refused refused[] = {
      {"the token the original derived from the UDN", "A", "/getFile/", kServePeer,
       Hash::md5WithString(std::string("uuid:") + kServePeerUuid), kServePeerUuid, ""},
      {"an unknown file", "Z", "/getFile/", kServePeer, kServeToken, kServePeerUuid, ""},
      {"a longer path", "A", "/getFile/x", kServePeer, kServeToken, kServePeerUuid, ""},
      {"a query", "A", "/getFile/?q", kServePeer, kServeToken, kServePeerUuid, ""},
      {"HEAD", "A", "/getFile/", kServePeer, kServeToken, kServePeerUuid, "-I"},
      {"another address", "A", "/getFile/", kServeStranger, kServeToken, kServePeerUuid, ""},
      {"another device", "A", "/getFile/", kServePeer, kServeToken, "OTHER", ""},
      {"a file path", "A", "/getFile/../a.bin", kServePeer, kServeToken, kServePeerUuid, ""},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    CurlResult result = curl(r.uuid, r.path, r.from, r.token, r.device, r.extra);
    EXPECT_EQ(result.status, 404);
    EXPECT_NE(result.headers.find("Content-Length: 0"), std::string::npos);
  }
  {
    std::lock_guard lock(sentMutex);
    // None of the refused requests may count as sent.
    EXPECT_TRUE(sent.empty());
  }

  CurlResult a = curl("A");
  EXPECT_EQ(a.exitCode, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == serveFileText(dir.file("a.bin")));
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, and the reply must carry no Content-Type header.
  EXPECT_NE(a.headers.find("Content-Length: 3145745"), std::string::npos);
  EXPECT_NE(a.headers.find("Date: "), std::string::npos);
  EXPECT_NE(a.headers.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_EQ(a.headers.find("Content-Type"), std::string::npos);
  // The same file again is served but not counted again; "/getFile" serves too.
  EXPECT_EQ(curl("A").status, 200);
  CurlResult b = curl("B", "/getFile");
  EXPECT_EQ(b.status, 200);
  EXPECT_TRUE(b.body == serveFileText(dir.file("b.bin")));
  // Counting can lag behind the reply, so the test waits for two entries: (1, 2) for A and (2, 2)
  // for B, with A's repeat adding none.
  ASSERT_TRUE(test::runUntil(
      [&] {
        std::lock_guard lock(sentMutex);
        return sent.size() == 2;
      },
      10));
  {
    std::lock_guard lock(sentMutex);
    EXPECT_EQ(sent[0], std::make_pair(1, 2));
    EXPECT_EQ(sent[1], std::make_pair(2, 2));
  }
  // Complete: the transfer's files are no longer served.
  EXPECT_EQ(curl("A").status, 404);

  // Cancelled: nothing is served.
  offerAndAccept(files);
  // Clearing the table after acceptance withdraws the offer, so B gets a 404.
  table->clear();
  EXPECT_EQ(curl("B").status, 404);
}

TEST_F(WIFIServeTest, ATakenPortGivesWayToOneTheSystemPicksAndOffersCarryIt) {
  // A separate table, so the shared table's port stays with the first server.
  WIFIOfferTable other;
  // Asking for the port the first server holds must not fail: the second server takes a
  // system-picked port and records that one in its own table.
  auto second = WifiHTTPConnection::startServerOnAddress("127.0.0.1", other, port);
  ASSERT_TRUE(second);
  EXPECT_NE(second->listeningPort(), port);
  EXPECT_NE(second->listeningPort(), 0);
  EXPECT_EQ(other.serverPort(), second->listeningPort());
  second->stop();
}

TEST_F(WIFIServeTest, AWithdrawnFileEndsShortAndCountsNothing) {
  // 8 MiB at --limit-rate 4M takes about two seconds, which leaves time to withdraw the file
  // mid-reply.
  serveWriteFile(dir.file("big.bin"), 8 * 1024 * 1024, 3);
  offerAndAccept({offered("W", dir.file("big.bin"))});
  std::atomic<int> sentCalls{0};
  table->setSentHandler([&](int, int) { ++sentCalls; });
  std::atomic<bool> withdrawn{false};
  table->setProgressHandler([&](const std::string&, const std::string&, float progress) {
    // exchange makes the clear happen only once, at the first progress report past 5%.
    if (progress > 0.05f && !withdrawn.exchange(true)) table->clear();
  });
  CurlResult result =
      curl("W", "/getFile/", kServePeer, kServeToken, kServePeerUuid, "--limit-rate 4M");
  EXPECT_TRUE(withdrawn);
  EXPECT_EQ(result.status, 200);
  // The reply is given up: what the socket still held is dropped and the peer reset.
  EXPECT_EQ(result.exitCode, 56);
  EXPECT_LT(result.body.size(), 8u * 1024 * 1024);
  EXPECT_EQ(sentCalls, 0);
}

// A file fetched in ranges, each reply ending short of the file or starting past its start, is
// sent once the ranges the peer took cover it, and only then.
TEST_F(WIFIServeTest, AFileFetchedInRangesIsSentOnceTheyCoverIt) {
  serveWriteFile(dir.file("r.bin"), 3 * 1024 * 1024, 5);
  const std::string whole = serveFileText(dir.file("r.bin"));
  offerAndAccept({offered("R", dir.file("r.bin"))});
  std::atomic<int> sentCalls{0};
  std::atomic<int> cuts{0};
  table->setSentHandler([&](int, int) { ++sentCalls; });
  table->setCutHandler([&] { ++cuts; });
  struct Piece {
    const char* range;
    std::size_t from;
    std::size_t length;
  };
  // The ranges arrive out of order, the middle one first; together they cover the file exactly
  // once. The last is open-ended: 3145728 - 2000000 = 1145728 bytes.
  const Piece pieces[] = {{"1000000-1999999", 1000000, 1000000},
                          {"0-999999", 0, 1000000},
                          {"2000000-", 2000000, whole.size() - 2000000}};
  int ended = 0;
  for (const Piece& piece : pieces) {
    SCOPED_TRACE(piece.range);
    EXPECT_EQ(sentCalls, 0);
    CurlResult result = curl("R", "/getFile/", kServePeer, kServeToken, kServePeerUuid,
                             std::string("-r ") + piece.range);
    EXPECT_EQ(result.status, 206);
    EXPECT_TRUE(result.body == whole.substr(piece.from, piece.length));
    // Each ends short of the file until the last: the wait for the next fetch.
    ++ended;
    // After each fetch exactly one of cut or sent must fire: a cut for the first two, because
    // coverage is still incomplete, and sent for the third. ended counts the fetches finished so
    // far.
    EXPECT_TRUE(test::runUntil([&] { return cuts + sentCalls == ended; }, 10));
  }
  EXPECT_EQ(sentCalls, 1);
  EXPECT_EQ(cuts, 2);
}

// The peer's app stops reading with the reply in the sender's socket (its window shut, the
// connection kept), then reads on. Within the stall the sender waits and the file counts; past it
// the sender gives the reply up, and the peer must not get it whole behind its back.
TEST_F(WIFIServeTest, APeerThatStopsReadingEndsAsTheSenderSays) {
  struct Pause {
    const char* what;
    double seconds;
    bool sent;
  };
  // One pause stays 10 seconds inside the stall limit and the other runs 5 seconds past it, both
  // measured on the virtual clock.
  const Pause pauses[] = {
      {"shorter than the stall", WifiHTTPConnection::kWifiDeliveryStallSeconds - 10, true},
      {"past the stall", WifiHTTPConnection::kWifiDeliveryStallSeconds + 5, false},
  };
  // Far less than the kernel queues on both ends, far more than the peer's window.
  constexpr std::size_t kLength = 48 * 1024;
  serveWriteFile(dir.file("s.bin"), kLength, 6);
  const std::string whole = serveFileText(dir.file("s.bin"));
  for (const Pause& pause : pauses) {
    SCOPED_TRACE(pause.what);
    // Time is virtual and advanced by hand below, so the stall can pass without waiting in real
    // time.
    test::ScopedVirtualClock clock;
    offerAndAccept({offered("S", dir.file("s.bin"))});
    std::atomic<int> sentCalls{0};
    std::atomic<int> cuts{0};
    std::atomic<bool> handedOut{false};
    table->setSentHandler([&](int, int) { ++sentCalls; });
    table->setCutHandler([&] { ++cuts; });
    table->setProgressHandler([&](const std::string&, const std::string&, float progress) {
      if (progress >= 1) handedOut = true;
    });

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // A 4096-byte receive buffer keeps the client's window small, so most of the 48 KiB stays
    // queued on the sender's side once reading stops.
    int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    // recv gives up after 30 seconds instead of hanging if the server never sends.
    timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ASSERT_TRUE(test::ConnectFrom(fd, kServePeer, port));
    const std::string request = std::string("GET /getFile/ HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                                "token: " + kServeToken + "\r\ndevice-uuid: " + kServePeerUuid +
                                "\r\nfile-uuid: S\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // The header and a little of the body, then the app stops.
    std::string got;
    char buffer[4096];
    // Reads until the end of the header has been seen and at least 8192 bytes have arrived, then
    // stops.
    while (got.find("\r\n\r\n") == std::string::npos || got.size() < 8192) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0);
      got.append(buffer, static_cast<std::size_t>(n));
    }
    // Progress reaches 1 once the server has handed the whole body to its socket, even though the
    // peer has not read it yet.
    EXPECT_TRUE(test::runUntil([&] { return handedOut.load(); }, 30));
    // Each step gives the run loop 0.02 real seconds and then advances virtual time by 0.5
    // seconds, so a pause of S seconds takes 2S steps.
    for (double waited = 0; waited < pause.seconds; waited += 0.5) {
      test::runUntil([] { return false; }, 0.02);
      clock.advance(0.5);
    }
    // Gives a cut a short chance to appear; only the past-the-stall case may show one, and sent
    // must not have fired while the peer is still behind.
    test::runUntil([&] { return cuts > 0; }, 1);
    EXPECT_EQ(cuts, pause.sent ? 0 : 1);
    EXPECT_EQ(sentCalls, 0);

    // The app reads on, to whatever end the connection has.
    ssize_t n;
    // Stops once the header end plus 4 plus kLength bytes have arrived, or when the connection
    // ends.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      if (got.size() >= got.find("\r\n\r\n") + 4 + kLength) break;
    }
    ::close(fd);
    const std::string body = got.substr(got.find("\r\n\r\n") + 4);
    // Within the stall, the whole body arrives and counts as sent; past it, the peer gets only a
    // correct prefix and nothing counts.
    if (pause.sent) {
      EXPECT_TRUE(body == whole);
      EXPECT_TRUE(test::runUntil([&] { return sentCalls == 1; }, 30));
    } else {
      EXPECT_LT(body.size(), kLength);
      EXPECT_TRUE(body == whole.substr(0, body.size()));
      EXPECT_EQ(sentCalls, 0);
    }
    // The replies the table tracks must drop to zero before the next case reuses the table.
    EXPECT_TRUE(test::runUntil([&] { return table->liveReplies() == 0; }, 30));
    table->clear();
  }
}

// Fetches whose peer never reads each hold a reply in the sender's socket: the server's
// descriptors stay within its cap however many come, and go when they do.
TEST_F(WIFIServeTest, FetchesThatNeverReadHoldNoMoreDescriptorsThanTheCap) {
  constexpr int kCap = 8;
  constexpr int kFetches = 3 * kCap;
  // Caps the server at 8 connections; the Restore object clears the override however the test
  // exits.
  Settings::setOverride(kHTTPServerMaxConnectionsSetting.name, std::to_string(kCap));
  struct Restore {
    ~Restore() { Settings::clearOverride(kHTTPServerMaxConnectionsSetting.name); }
  } restore;
  // Nothing times out meanwhile: what the server holds is what it chose to hold.
  test::ScopedVirtualClock clock;
  serveWriteFile(dir.file("n.bin"), 256 * 1024, 7);
  offerAndAccept({offered("N", dir.file("n.bin"))});
  // Counts the descriptors whose link target starts with "socket:", which includes both the test's
  // clients and the server's own sockets in this process.
  auto sockets = [] {
    return test::CountOpenDescriptors(
        [](const std::string& target) { return target.rfind("socket:", 0) == 0; });
  };
  const int before = sockets();

  const std::string request = std::string("GET /getFile/ HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                              "token: " + kServeToken + "\r\ndevice-uuid: " + kServePeerUuid +
                              "\r\nfile-uuid: N\r\n\r\n";
  std::vector<int> fetches;
  // 24 fetches, three times the cap; each client's small window keeps the 256 KiB reply from
  // finishing.
  for (int i = 0; i < kFetches; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    fetches.push_back(fd);
    int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    ASSERT_TRUE(test::ConnectFrom(fd, kServePeer, port));
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // Answered: the reply began, or the server closed the fetch to stay within its cap.
    EXPECT_TRUE(test::runUntil(
        [fd] {
          // Readable means either reply bytes or end of stream from a closed fetch; both count as
          // answered.
          pollfd answer{fd, POLLIN, 0};
          return ::poll(&answer, 1, 0) == 1;
        },
        30));
  }
  EXPECT_TRUE(test::runUntil(
      [&] { return server->numberOfHTTPConnections() <= static_cast<std::size_t>(kCap); }, 30));
  // Subtracting the 24 client sockets and the baseline leaves the server's own; for example, a
  // baseline of 5 and 37 sockets gives 8, the most allowed.
  EXPECT_TRUE(test::runUntil([&] { return sockets() - kFetches - before <= kCap; }, 10))
      << sockets() - kFetches - before << " descriptors for " << kCap << " connections";

  for (int fd : fetches) ::close(fd);
  // Once the clients close, the server's sockets must go as well, back to the baseline.
  EXPECT_TRUE(test::runUntil([&] { return sockets() <= before; }, 30));
  EXPECT_TRUE(test::runUntil([&] { return table->liveReplies() == 0; }, 30));
}

TEST_F(WIFIServeTest, ServesAPhotoLibraryAssetAtItsOfferedLength) {
  test::TempSandbox sandbox;
  // The album is created under ALAssetsLibrary::libraryRoot(), inside this test's sandbox.
  std::string album = ALAssetsLibrary::libraryRoot() + "/" + ALAssetsGroupSavedPhotosName;
  std::filesystem::create_directories(album);
  serveWriteFile(album + "/p.jpg", 500000, 4);
  auto assets = ALAssetsLibrary::assetsInAlbum(ALAssetsGroupSavedPhotosName);
  ASSERT_EQ(assets.size(), 1u);
  ShareFileInfo photo;
  photo.fileName = "p.jpg";
  photo.wifiFileUUID = "P";
  // The offer names the asset by its URL instead of a transfer path, with the file's own length of
  // 500000 bytes.
  photo.assetsURL = assets[0]->url().absoluteString();
  photo.fileLength = 500000;
  photo.accept = 1;
  std::atomic<int> sentCalls{0};
  table->setSentHandler([&](int, int) { ++sentCalls; });
  offerAndAccept({photo});

  CurlResult result = curl("P");
  EXPECT_EQ(result.status, 200);
  EXPECT_TRUE(result.body == serveFileText(album + "/p.jpg"));
  EXPECT_TRUE(test::runUntil([&] { return sentCalls == 1; }, 30));

  // An asset that vanished: the reply aborts after its header.
  std::filesystem::remove(album + "/p.jpg");
  // Re-offered after its file was removed, the asset's reply must fail (curl exits nonzero), and
  // the sent count stays at 1.
  offerAndAccept({photo});
  result = curl("P");
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(sentCalls, 1);
}

}  // namespace
}  // namespace lumra
