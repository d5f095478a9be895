#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HttpServer/WifiHTTPConnection.h"
#include "platform/UIKit/Driver.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController+Internal.h"
#include "wifi/WIFITransferViewController.h"

// How an offer or a transfer ends when the end comes from the other side: a fetch that dies
// mid-file, a withdrawal that overtakes its offer, an offer that reaches a screen being left,
// and a sender that leaves while its offer is asked about.
namespace lumra::test {
namespace {

constexpr const char* kQuestion = "设备\"Bob\"给你发送了1个文件，是否接收？";
constexpr std::size_t kLargeFile = 16 * 1024 * 1024;

enum class Life {
  fetchCutOff,
  fetchResumed,
  firstOfTwoTakenThenNothing,
  resetWithTheReplyInTheSocket,
  silentPastTheStall,
  restFetchedByRange,
  resumedFetchOutlastsTheWait,
  lastFileNotKept,
  lastFileKept,
  lastFileKeptWithoutAWord,
  unlistedSenderCancelsAfterItsOffer,
  movedSenderRepostsThenCancels,
  listedSendersCancelComesFirst,
  offerWhileLeaving,
  offerInTheBackground,
  senderLeavesWhileAsked,
};

struct LifeCase {
  const char* name;
  Life life;
};

class WIFITransferOfferLifeTest : public WIFITransferNegotiationTest,
                                  public testing::WithParamInterface<LifeCase> {
 protected:
  void TearDown() override {
    for (auto& thread : posts) thread.join();
    posts.clear();
    WIFITransferNegotiationTest::TearDown();
  }

  // The screen shows Bob; Carol starts while its link is down, so her announcements are lost and
  // only a look-up finds her.
  void showWithUnlistedCarol(std::shared_ptr<CGUpnpDevice>& carol) {
    showWithPeer();
    ASSERT_TRUE(lab.ip(0, "link set veth0 down"));
    carol = startOtherPhone(kCarolUuid, "Carol");
    ASSERT_NE(carol, nullptr);
    ASSERT_TRUE(lab.ip(0, "link set veth0 up"));
  }

  // The screen offers Bob kept files of those sizes and Bob accepts them: the offer as Bob got
  // it.
  WIFIIncomingAction offerFilesAccepted(const std::vector<std::size_t>& sizes) {
    std::vector<std::shared_ptr<WIFIFile>> kept;
    for (std::size_t size : sizes) {
      kept.push_back(
          keptWifiFile("file" + std::to_string(kept.size()) + ".bin", std::string(size, 'x')));
      EXPECT_NE(kept.back(), nullptr);
      if (!kept.back()) return {};
    }
    screen->isBusy = true;
    screen->controlDevice = screen->upnpDevices().front();
    screen->sendHistoryFiles(kept);
    EXPECT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
    WIFIIncomingAction offer = peer->actions().back();
    FileReqInfo offered = FileReqInfo::initWithDictionary(offer.arguments);
    EXPECT_EQ(offered.files.size(), sizes.size());
    post("FileShareAcceptOrDeny",
         {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(1)}});
    EXPECT_TRUE(runUntil([] { return WIFIOfferTable::sharedTable()->isAccepted(); }, 30));
    return offer;
  }

  // One large file: far more than the kernel queues on both ends, so a reader that stops holds
  // the reply.
  WIFIIncomingAction offerLargeFileAccepted() { return offerFilesAccepted({kLargeFile}); }

  // How Bob's fetch ends once he has read the part he reads first.
  enum class Then {
    // A reset, as a killed phone's kernel sends.
    reset,
    // His app reads on to whatever end the connection has.
    readOn,
  };

  // Bob's fetch of one file: read in part, then held until told how it ends.
  struct PartFetch {
    std::thread reader;
    std::atomic<std::size_t> read{0};
    std::atomic<bool> hasRead{false};
    std::atomic<bool> go{false};
    Then then = Then::reset;
    std::atomic<bool> done{false};
  };

  // Bob asks for file `index` of the offer with a receive buffer of `receiveBuffer` bytes and
  // reads `bytes` of its body; then his app stops, the connection kept.
  std::unique_ptr<PartFetch> fetchPart(const WIFIIncomingAction& offer, std::size_t bytes,
                                       std::size_t index = 0, int receiveBuffer = 32 * 1024) {
    const std::string fileUUID =
        FileReqInfo::initWithDictionary(offer.arguments).files.at(index).wifiFileUUID;
    const std::string request = "GET /getFile/ HTTP/1.1\r\nHost: " + lab.address(0) +
                                "\r\ntoken: " + offer.argument("inToken") +
                                "\r\nfile-uuid: " + fileUUID + "\r\ndevice-uuid: " + kPeerUuid +
                                "\r\n\r\n";
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(offer.argument("inPort")));
    auto fetch = std::make_unique<PartFetch>();
    PartFetch* f = fetch.get();
    fetch->reader = std::thread([this, f, request, port, bytes, receiveBuffer] {
      NetnsScope b(lab.name(1));
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
      timeval patience{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      inet_pton(AF_INET, lab.address(0).c_str(), &to.sin_addr);
      std::string header;
      char buffer[4096];
      // Until the header has come whole, only what follows it is body.
      auto take = [&](std::size_t most) {
        ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, most), 0);
        if (got <= 0) return false;
        std::size_t body = static_cast<std::size_t>(got);
        if (header.find("\r\n\r\n") == std::string::npos) {
          header.append(buffer, static_cast<std::size_t>(got));
          std::size_t end = header.find("\r\n\r\n");
          body = end == std::string::npos ? 0 : header.size() - end - 4;
        }
        f->read += body;
        return true;
      };
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size())) {
        while (f->read < bytes && take(bytes - f->read)) {
        }
      }
      f->hasRead = true;
      f->go.wait(false);
      if (f->then == Then::readOn) {
        while (take(sizeof buffer)) {
        }
      } else {
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      ::close(fd);
      f->done = true;
    });
    EXPECT_TRUE(runUntil([f] { return f->hasRead.load(); }, 60));
    EXPECT_GE(fetch->read.load(), bytes);
    return fetch;
  }

  // Ends Bob's fetch as `then` says and waits until it has ended: the body bytes he got.
  std::size_t endFetch(PartFetch& fetch, Then then) {
    fetch.then = then;
    fetch.go = true;
    fetch.go.notify_all();
    EXPECT_TRUE(runUntil([&] { return fetch.done.load(); }, 60));
    fetch.reader.join();
    return fetch.read;
  }

  // Bob reads `bytes` of file `index`, waits `pause` seconds, then resets the connection as a
  // killed phone's kernel does.
  void readPartThenReset(const WIFIIncomingAction& offer, std::size_t bytes, std::size_t index = 0,
                         int receiveBuffer = 32 * 1024, double pause = 0) {
    auto fetch = fetchPart(offer, bytes, index, receiveBuffer);
    if (pause > 0) runUntil([] { return false; }, pause);
    endFetch(*fetch, Then::reset);
  }

  // Bob fetches the offer's file again into `to` with curl's `extra` options, and the screen
  // runs until he has it; `whileRunning` runs once the fetch began.
  void fetchAgain(const WIFIIncomingAction& offer, const std::string& to,
                  const std::string& extra = "", const std::function<void()>& whileRunning = {}) {
    auto fetched = std::make_shared<std::atomic<bool>>(false);
    std::thread fetch =
        fetchOffered(offer, FileReqInfo::initWithDictionary(offer.arguments).files[0].wifiFileUUID,
                     to, fetched, extra);
    if (whileRunning) whileRunning();
    EXPECT_TRUE(runUntil([&] { return fetched->load(); }, 60));
    fetch.join();
  }

  // How long a success may take once the peer has taken the last file: the sender's wait for the
  // receiver's word, and a little more.
  static constexpr double kWordWait = WIFITransferViewController::kWIFIReceiverWordSeconds + 5;

  // Runs the screen on the virtual clock, moving it half a second for every short real run,
  // until `title` shows or `limit` virtual seconds have passed.
  bool runClockUntilAlert(ScopedVirtualClock& clock, const std::string& title, double limit) {
    for (double waited = 0; waited < limit; waited += 0.5) {
      if (runUntil([&] { return alertShown(title); }, 0.1)) return true;
      clock.advance(0.5);
    }
    return alertShown(title);
  }

  // The screen asks about nothing, two seconds after the withdrawal was answered.
  void expectNothingAsked() {
    runUntil([] { return alertMessageShown(kQuestion); }, 2);
    EXPECT_FALSE(alertMessageShown(kQuestion)) << alertsOnScreen();
    EXPECT_NE(screen->transferState, 111);
  }
};

TEST_P(WIFITransferOfferLifeTest, EndsOnBothSides) {
  switch (GetParam().life) {
    case Life::fetchCutOff: {
      // Bob's fetch dies a little way into the file: the sender tells her user and is free.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerLargeFileAccepted();
      readPartThenReset(offer, 256 * 1024);
      ASSERT_TRUE(runClockUntilAlert(clock, "文件发送失败！", 60)) << alertsOnScreen();
      EXPECT_FALSE(alertShown("文件发送成功！"));
      EXPECT_EQ(screen->transferState, 0);
      EXPECT_FALSE(WIFIOfferTable::sharedTable()->isAccepted());
      ASSERT_TRUE(Driver::pressAlertButton("确定"));
      // Bob's next offer is asked about.
      offerOneFile();
      ASSERT_TRUE(runUntil([] { return alertMessageShown(kQuestion); }, 30)) << alertsOnScreen();
      return;
    }
    case Life::fetchResumed: {
      // Bob's fetch dies and he asks for the file again a few seconds later: it is served
      // whole, and that is a success, not a failure.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerLargeFileAccepted();
      readPartThenReset(offer, 256 * 1024);
      runUntil([] { return false; }, 0.2);
      clock.advance(WIFITransferViewController::kWIFIResumeSeconds / 2);
      TempDir dir;
      fetchAgain(offer, dir.file("large.bin"));
      // The clock runs on only once the file was fetched: its reply ended the wait for it.
      EXPECT_TRUE(runClockUntilAlert(clock, "文件发送成功！", kWordWait)) << alertsOnScreen();
      clock.advance(WIFITransferViewController::kWIFIResumeSeconds * 2);
      runUntil([] { return alertShown("文件发送失败！"); }, 0.5);
      EXPECT_FALSE(alertShown("文件发送失败！"));
      EXPECT_EQ(std::filesystem::file_size(dir.file("large.bin")), 16u * 1024 * 1024);
      return;
    }
    case Life::firstOfTwoTakenThenNothing: {
      // Bob takes all of the first of two files and his phone dies: nothing asks for the
      // second. The sender gives up in time and takes offers again.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerFilesAccepted({64 * 1024, 64 * 1024});
      readPartThenReset(offer, 64 * 1024);
      ASSERT_TRUE(runClockUntilAlert(clock, "文件发送失败！", 60)) << alertsOnScreen();
      EXPECT_FALSE(alertShown("文件发送成功！"));
      EXPECT_EQ(screen->transferState, 0);
      EXPECT_FALSE(screen->isBusy);
      ASSERT_TRUE(Driver::pressAlertButton("确定"));
      offerOneFile();
      ASSERT_TRUE(runUntil([] { return alertMessageShown(kQuestion); }, 30)) << alertsOnScreen();
      return;
    }
    case Life::resetWithTheReplyInTheSocket: {
      // The whole reply fits in what the sender's socket holds; Bob reads a third of it and
      // his phone dies. The file was written, never taken: not a success.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerFilesAccepted({48 * 1024});
      // A moment for the sender to write the rest into its socket.
      readPartThenReset(offer, 16 * 1024, 0, 4096, 1.0);
      EXPECT_TRUE(runClockUntilAlert(clock, "文件发送失败！", 60)) << alertsOnScreen();
      EXPECT_FALSE(alertShown("文件发送成功！"));
      EXPECT_EQ(screen->transferState, 0);
      return;
    }
    case Life::silentPastTheStall: {
      // The whole reply fits in what the sender's socket holds; Bob reads a third of it and his
      // phone goes silent (out of range, or his app frozen) without a reset: his window stays
      // shut. The sender gives up in time, and when Bob reads on he gets no whole file.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerFilesAccepted({48 * 1024});
      auto fetch = fetchPart(offer, 16 * 1024, 0, 4096);
      ASSERT_TRUE(runClockUntilAlert(clock, "文件发送失败！",
                                     WifiHTTPConnection::kWifiDeliveryStallSeconds +
                                         WIFITransferViewController::kWIFIResumeSeconds + 30))
          << alertsOnScreen();
      EXPECT_FALSE(alertShown("文件发送成功！"));
      EXPECT_EQ(screen->transferState, 0);
      EXPECT_FALSE(screen->isBusy);
      EXPECT_LT(endFetch(*fetch, Then::readOn), 48u * 1024);
      return;
    }
    case Life::restFetchedByRange: {
      // Bob takes half of the file, loses the connection and fetches the rest by range: he has
      // the whole file, and so the sender says.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerLargeFileAccepted();
      readPartThenReset(offer, kLargeFile / 2);
      TempDir dir;
      fetchAgain(offer, dir.file("rest.bin"), "-r " + std::to_string(kLargeFile / 2) + "-");
      EXPECT_EQ(std::filesystem::file_size(dir.file("rest.bin")), kLargeFile / 2);
      // The clock runs on only once the rest was fetched: its reply ended the wait for it.
      EXPECT_TRUE(runClockUntilAlert(clock, "文件发送成功！", kWordWait)) << alertsOnScreen();
      EXPECT_FALSE(alertShown("文件发送失败！"));
      EXPECT_EQ(screen->transferState, 0);
      EXPECT_FALSE(WIFIOfferTable::sharedTable()->isAccepted());
      return;
    }
    case Life::resumedFetchOutlastsTheWait: {
      // Bob's fetch dies and he fetches the file again, slowly: the clock passes the wait for
      // a resumed fetch while it runs. The fetch ended that wait; it succeeds.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerLargeFileAccepted();
      readPartThenReset(offer, 256 * 1024);
      ASSERT_TRUE(runUntil([] { return WIFIOfferTable::sharedTable()->liveReplies() == 0; }, 30));
      TempDir dir;
      fetchAgain(offer, dir.file("again.bin"), "--limit-rate 4M", [&] {
        // Under way: its reply began and was reported.
        EXPECT_TRUE(runUntil([] { return WIFIOfferTable::sharedTable()->liveReplies() == 1; }, 30));
        runUntil([] { return false; }, 0.5);
        clock.advance(WIFITransferViewController::kWIFIResumeSeconds * 1.5);
      });
      EXPECT_EQ(std::filesystem::file_size(dir.file("again.bin")), kLargeFile);
      EXPECT_TRUE(runClockUntilAlert(clock, "文件发送成功！", kWordWait)) << alertsOnScreen();
      EXPECT_FALSE(alertShown("文件发送失败！"));
      return;
    }
    case Life::lastFileNotKept:
    case Life::lastFileKept:
    case Life::lastFileKeptWithoutAWord: {
      // Bob takes both files whole. Then his phone fails to store the second and says so (a
      // cancel that marks it 0): the sender says the transfer failed, never that it succeeded.
      // Or it stores both and says so (the answer accepting both, again): the sender says it
      // succeeded at once. Or he says nothing, as a phone that does not send that word: the
      // sender says it succeeded once its wait for his word is over, not before.
      showWithPeer();
      findScreenFromPeer();
      ScopedVirtualClock clock;
      WIFIIncomingAction offer = offerFilesAccepted({64 * 1024, 64 * 1024});
      FileReqInfo offered = FileReqInfo::initWithDictionary(offer.arguments);
      ASSERT_EQ(offered.files.size(), 2u);
      TempDir dir;
      for (std::size_t i = 0; i < offered.files.size(); ++i) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread fetch =
            fetchOffered(offer, offered.files[i].wifiFileUUID, dir.file(std::to_string(i)), done);
        EXPECT_TRUE(runUntil([&] { return done->load(); }, 60));
        fetch.join();
        EXPECT_EQ(std::filesystem::file_size(dir.file(std::to_string(i))), 64u * 1024);
      }
      ASSERT_TRUE(runUntil([] { return !WIFIOfferTable::sharedTable()->isAccepted(); }, 30));
      runUntil([] { return false; }, 0.2);
      clock.advance(WIFITransferViewController::kWIFIReceiverWordSeconds / 2);
      runUntil([] { return false; }, 0.2);
      EXPECT_FALSE(alertShown("文件发送成功！"));
      EXPECT_EQ(screen->transferState, 112);
      if (GetParam().life == Life::lastFileNotKept) {
        offered.files[0].accept = 1;
        offered.files[1].accept = 0;
        const std::string list =
            ShareFileInfoListXML({offered.files[0].getXMLChild(), offered.files[1].getXMLChild()});
        EXPECT_TRUE(postAndWait("FileShareCancelReq", {{"inSeq", "123"}, {"inFiles", list}}));
        ASSERT_TRUE(runUntil([] { return alertShown("文件发送失败！"); }, 30)) << alertsOnScreen();
        clock.advance(WIFITransferViewController::kWIFIReceiverWordSeconds * 2);
        runUntil([] { return false; }, 0.5);
        EXPECT_FALSE(alertShown("文件发送成功！"));
        EXPECT_FALSE(alertMessageShown("对方已取消操作"));
      } else if (GetParam().life == Life::lastFileKept) {
        EXPECT_TRUE(
            postAndWait("FileShareAcceptOrDeny",
                        {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(1)}}));
        EXPECT_TRUE(runUntil([] { return alertShown("文件发送成功！"); }, 30)) << alertsOnScreen();
        EXPECT_FALSE(alertShown("文件发送失败！"));
      } else {
        EXPECT_TRUE(runClockUntilAlert(clock, "文件发送成功！", kWordWait)) << alertsOnScreen();
        EXPECT_FALSE(alertShown("文件发送失败！"));
      }
      EXPECT_EQ(screen->transferState, 0);
      EXPECT_FALSE(screen->isBusy);
      return;
    }
    case Life::unlistedSenderCancelsAfterItsOffer: {
      // Carol, not listed yet, offers and withdraws 30 ms later while she is being looked up;
      // then she is found.
      std::shared_ptr<CGUpnpDevice> carol;
      ASSERT_NO_FATAL_FAILURE(showWithUnlistedCarol(carol));
      auto offer = curlOffer(lab.address(1), kCarolUuid);
      ASSERT_TRUE(runUntil([] { return WIFITransferViewController::lookupsUnderWay() == 1; }, 30));
      runUntil([] { return false; }, 0.03);
      auto cancel = curlCancel(lab.address(1), kCarolUuid);
      ASSERT_TRUE(runUntil([&] { return cancel->done.load(); }, 60));
      {
        NetnsScope b(lab.name(1));
        carol->announce();
      }
      ASSERT_TRUE(runUntil([&] { return offer->done.load(); }, 60));
      runUntil([] { return alertMessageShown("设备\"Carol\"给你发送了1个文件，是否接收？"); }, 2);
      EXPECT_FALSE(alertMessageShown("设备\"Carol\"给你发送了1个文件，是否接收？"))
          << alertsOnScreen();
      EXPECT_EQ(screen->transferState, 0);
      return;
    }
    case Life::movedSenderRepostsThenCancels: {
      // Bob is asked about; his address changes, he posts the offer again from the new one and
      // withdraws it from there 300 ms later, before the list follows him.
      showWithPeer();
      auto first = curlOffer(lab.address(1), kPeerUuid);
      ASSERT_TRUE(runUntil([] { return alertMessageShown(kQuestion); }, 30)) << alertsOnScreen();
      const std::string moved = "10.203.0.78";
      PhoneAddressMove move(lab, moved, 1);
      ASSERT_TRUE(move.done());
      auto again = curlOffer(moved, kPeerUuid);
      ASSERT_TRUE(runUntil([] { return WIFITransferViewController::lookupsUnderWay() == 1; }, 30));
      runUntil([] { return false; }, 0.3);
      auto cancel = curlCancel(moved, kPeerUuid);
      ASSERT_TRUE(runUntil([&] { return cancel->done.load(); }, 60));
      expectNothingAsked();
      ASSERT_TRUE(runUntil([&] { return again->done.load(); }, 60));
      EXPECT_FALSE(alertMessageShown(kQuestion));
      return;
    }
    case Life::listedSendersCancelComesFirst: {
      // Bob's withdrawal is handled 20 ms before the offer it withdraws.
      showWithPeer();
      findScreenFromPeer();
      EXPECT_TRUE(
          postAndWait("FileShareCancelReq",
                      {{"inSeq", "123"}, {"inFiles", "<ShareFileInfoList></ShareFileInfoList>"}}));
      runUntil([] { return false; }, 0.02);
      EXPECT_EQ(offerAnswer(kPeerUuid, "F-1"), "0");
      expectNothingAsked();
      return;
    }
    case Life::offerWhileLeaving: {
      // Carol, whom the screen has not found yet, offers while the screen is being left: after
      // 返回, before its device stopped. Her look-up finds her meanwhile.
      std::shared_ptr<CGUpnpDevice> carol;
      ASSERT_NO_FATAL_FAILURE(showWithUnlistedCarol(carol));
      // The stack's work waits behind this, the stop of back() included.
      StackWorkGate gate;
      screen->back();
      auto offer = curlOffer(lab.address(1), kCarolUuid);
      ASSERT_TRUE(runUntil([&] { return offer->done.load(); }, 60));
      // Refused, or answered busy where the look-up listed her first.
      EXPECT_EQ(offer->body.find("<outRetCode>0</outRetCode>"), std::string::npos) << offer->body;
      gate.release();
      EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
      EXPECT_FALSE(alertMessageShown("设备\"Carol\"给你发送了1个文件，是否接收？"))
          << alertsOnScreen();
      EXPECT_NE(screen->transferState, 111);
      EXPECT_TRUE(screen->upnpDevices().empty());
      return;
    }
    case Life::offerInTheBackground: {
      // The app went to the background; before its stack stopped, Bob's phone starts again and
      // is listed anew, and offers. Nobody is here to ask: busy.
      showWithPeer();
      findScreenFromPeer();
      StackWorkGate gate;
      goToBackground();
      ASSERT_TRUE(runUntil([&] { return gate.reached() && screen->upnpDevices().empty(); }, 30));
      {
        NetnsScope b(lab.name(1));
        peer->device->stop();
        ASSERT_TRUE(peer->device->start());
      }
      ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().size() == 1; }, 30));
      EXPECT_EQ(offerAnswer(kPeerUuid, "F-1"), "409");
      EXPECT_FALSE(alertMessageShown(kQuestion)) << alertsOnScreen();
      EXPECT_NE(screen->transferState, 111);
      gate.release();
      EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
      return;
    }
    case Life::senderLeavesWhileAsked: {
      // Bob's phone goes while his offer is asked about: the question goes with his row.
      showWithPeer();
      findScreenFromPeer();
      offerOneFile();
      ASSERT_TRUE(runUntil([] { return alertMessageShown(kQuestion); }, 30)) << alertsOnScreen();
      {
        NetnsScope b(lab.name(1));
        peer->device->stop();
      }
      ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().empty(); }, 30));
      EXPECT_FALSE(alertMessageShown(kQuestion)) << alertsOnScreen();
      EXPECT_TRUE(alertShown("对方设备已离开")) << alertsOnScreen();
      EXPECT_EQ(screen->transferState, 0);
      EXPECT_FALSE(screen->isBusy);
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FromTheOtherSide, WIFITransferOfferLifeTest,
    testing::Values(
        LifeCase{"AFetchCutOffFailsOnTheSender", Life::fetchCutOff},
        LifeCase{"AFetchResumedSoonSucceeds", Life::fetchResumed},
        LifeCase{"TheFirstOfTwoTakenThenNothingFailsInTime", Life::firstOfTwoTakenThenNothing},
        LifeCase{"AResetWithTheReplyInTheSocketIsNoSuccess", Life::resetWithTheReplyInTheSocket},
        LifeCase{"ASilentPeerPastTheStallFailsOnBothSides", Life::silentPastTheStall},
        LifeCase{"TheRestFetchedByRangeSucceeds", Life::restFetchedByRange},
        LifeCase{"AResumedFetchOutlastsTheWaitForIt", Life::resumedFetchOutlastsTheWait},
        LifeCase{"ALastFileTheReceiverFailedToKeepIsAFailure", Life::lastFileNotKept},
        LifeCase{"ALastFileTheReceiverKeptSucceedsOnItsWord", Life::lastFileKept},
        LifeCase{"ALastFileTakenWithoutAWordSucceedsAfterTheWait", Life::lastFileKeptWithoutAWord},
        LifeCase{"AnUnlistedSendersCancelAfterItsOffer", Life::unlistedSenderCancelsAfterItsOffer},
        LifeCase{"AMovedSendersRepostThenCancel", Life::movedSenderRepostsThenCancels},
        LifeCase{"AListedSendersCancelBeforeItsOffer", Life::listedSendersCancelComesFirst},
        LifeCase{"AnOfferWhileTheScreenIsLeft", Life::offerWhileLeaving},
        LifeCase{"AnOfferInTheBackgroundIsAnsweredBusy", Life::offerInTheBackground},
        LifeCase{"TheSenderLeavesWhileAsked", Life::senderLeavesWhileAsked}),
    [](const testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumra::test
