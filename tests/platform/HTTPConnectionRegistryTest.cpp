#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>

#include "platform/CFNetwork/HTTPConnectionRegistry.h"
#include "tests/support/LoopbackServer.h"

namespace lumra {
namespace {

// Connections to a server that counts the ones its clients closed.
class HTTPConnectionRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { registry_.closeAll(); }

  std::shared_ptr<HTTPConnection> Connect(const std::string& key) {
    auto connection = std::make_shared<HTTPConnection>(key);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(server_.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Error error;
    if (connection->startConnect(reinterpret_cast<sockaddr*>(&addr), sizeof addr, &error) ==
        HTTPConnection::Status::kWantWrite) {
      pollfd p{connection->fd(), POLLOUT, 0};
      ::poll(&p, 1, 10000);
      EXPECT_EQ(connection->finishConnect(&error), HTTPConnection::Status::kDone);
    }
    return connection;
  }

  // Waits until the server saw n connections closed by the client.
  void ExpectClosed(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ == n; }));
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int closed_ = 0;
  test::LoopbackServer server_{[this](test::ServerConnection& c) {
    c.waitForPeerClose();
    std::lock_guard<std::mutex> lock(mutex_);
    ++closed_;
    cv_.notify_all();
  }};
  HTTPConnectionRegistry registry_;
};

TEST_F(HTTPConnectionRegistryTest, TakeOverAndOwnership) {
  auto connection = Connect("k");
  registry_.checkIn(1, connection, /*owner=*/10);
  connection.reset();
  // Another place, or another identifier, does not get it.
  EXPECT_EQ(registry_.checkOut(2, "k"), nullptr);
  auto taken = registry_.checkOut(1, "k");
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(taken->wasReused());
  // The old owner closing now leaves the taken connection alone.
  registry_.ownerClosed(1, 10);
  EXPECT_GE(taken->fd(), 0);

  // Parked again by a new owner: the old owner's close does nothing, the new owner's closes it.
  registry_.checkIn(1, taken, 11);
  taken.reset();
  registry_.ownerClosed(1, 10);
  EXPECT_EQ(registry_.idleCount(), 1u);
  registry_.ownerClosed(1, 11);
  EXPECT_EQ(registry_.idleCount(), 0u);
  ExpectClosed(1);
}

TEST_F(HTTPConnectionRegistryTest, MismatchExpiryAndReplacementClose) {
  registry_.checkIn(1, Connect("http://a:80"), 1);
  EXPECT_EQ(registry_.checkOut(1, "https://a:443"), nullptr);
  ExpectClosed(1);

  registry_.checkIn(2, Connect("k"), 1);
  registry_.expire(2);
  EXPECT_EQ(registry_.checkOut(2, "k"), nullptr);
  ExpectClosed(2);

  registry_.checkIn(3, Connect("k"), 1);
  registry_.checkIn(3, Connect("k"), 2);
  ExpectClosed(3);
  EXPECT_EQ(registry_.idleCount(), 1u);
}

}  // namespace
}  // namespace lumra
