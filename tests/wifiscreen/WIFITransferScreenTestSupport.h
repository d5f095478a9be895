#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/Settings.h"
#include "platform/SystemConfiguration/CaptiveNetwork.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NamespacedTestMain.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "tests/wifi/WifiHistoryTestSupport.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIActions.h"
#include "wifi/WIFITransferViewController+Internal.h"
#include "wifi/WIFITransferViewController.h"
#include "wifi/upnp/CGUpnpAction.h"
#include "wifi/upnp/CGUpnpControlPoint.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CGUpnpService.h"

// The transfer screen driven as a user would, against a peer phone. The suite's process lives in
// namespace "a" of its lab (see runAllTestsInNamespaceLab), so every thread of the screen (its
// fetches included) talks over the lab's link; the peer lives in namespace "b".
namespace lumra::test {

inline constexpr const char* kPeerUuid = "5f0c2a3e-peer-4bob-9d1e-0123456789ab";
// A second peer phone, Carol (see WIFITransferNegotiationTest::startOtherPhone).
inline constexpr const char* kCarolUuid = "5f0c2a3e-carl-4car-9d1e-0123456789ca";
// The first port of the screen's device.
inline constexpr int kScreenDevicePort = 38400;

// An alert on screen titled `title`.
inline bool alertShown(const std::string& title) {
  for (const auto& alert : UIAlertView::visibleAlertViews()) {
    if (alert->title == title) return true;
  }
  return false;
}

// An alert on screen without a title, saying `message`.
inline bool alertMessageShown(const std::string& message) {
  for (const auto& alert : UIAlertView::visibleAlertViews()) {
    if (alert->title.empty() && alert->message == message) return true;
  }
  return false;
}

// What the alerts on screen say, for a failure's message.
inline std::string alertsOnScreen() {
  std::string said;
  for (const auto& alert : UIAlertView::visibleAlertViews()) {
    said += "[" + alert->title + "|" + alert->message + "] ";
  }
  return said.empty() ? "no alert" : said;
}

// The application going to the background, as the screen hears of it.
inline void goToBackground() {
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidEnterBackgroundNotification, &UIApplication::sharedApplication());
}

// The application active again, as the screen hears of it.
inline void comeBackToTheFront() {
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidBecomeActiveNotification, &UIApplication::sharedApplication());
}

// Everything under the signed-in user's Wi-Fi folder (history and temporary folders), as paths
// relative to it.
inline std::vector<std::string> wifiFolderEntries() {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  const fs::path folder = wifiUserFolder() + "/wifi";
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(fs::relative(it->path(), folder).string());
  }
  return entries;
}

// While alive, a phone of the lab (the screen's in namespace a, unless another index is given)
// has the address `to` in place of its own, as after a DHCP renewal.
class PhoneAddressMove {
 public:
  PhoneAddressMove(NetworkNamespaceLab& lab, std::string to, int phone = 0)
      : lab_(lab), to_(std::move(to)), phone_(phone) {
    done_ = lab_.ip(phone_, "addr del " + lab_.address(phone_) + "/24 dev veth0") &&
            lab_.ip(phone_, "addr add " + to_ + "/24 dev veth0");
  }
  ~PhoneAddressMove() {
    lab_.ip(phone_, "addr del " + to_ + "/24 dev veth0");
    lab_.ip(phone_, "addr add " + lab_.address(phone_) + "/24 dev veth0");
  }
  PhoneAddressMove(const PhoneAddressMove&) = delete;
  PhoneAddressMove& operator=(const PhoneAddressMove&) = delete;
  bool done() const { return done_; }

 private:
  NetworkNamespaceLab& lab_;
  std::string to_;
  int phone_ = 0;
  bool done_ = false;
};

// While alive and not released, holds the Wi-Fi stack's background work asked for after it (60 s
// at most): once it is reached, the work asked for before it has run.
class StackWorkGate {
 public:
  StackWorkGate() : state_(std::make_shared<State>()) {
    runWifiStackWork([state = state_] {
      state->reached = true;
      std::unique_lock lock(state->mutex);
      state->opened.wait_for(lock, std::chrono::seconds(60), [&] { return state->open; });
    });
  }
  ~StackWorkGate() { release(); }
  StackWorkGate(const StackWorkGate&) = delete;
  StackWorkGate& operator=(const StackWorkGate&) = delete;
  bool reached() const { return state_->reached.load(); }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->opened.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> reached{false};
  };
  std::shared_ptr<State> state_;
};

// The transfer screen on a phone, on a root stack, signed in, with an empty history (the run's
// sandbox is made by the suite's main).
class WIFITransferScreenTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::filesystem::remove_all(wifiUserFolder());
    signInWifiUser();
    Settings::setOverride(kDeviceNameSetting.name, "Alice");
  }
  void TearDown() override {
    if (screen) {
      screen->back();
      EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
    }
    screen.reset();
    Settings::clearOverrides();
    ShellTest::TearDown();
  }
  void showScreen(std::shared_ptr<WIFITransferViewController> shown = nullptr) {
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    ShellServices::shared().navigationController = root;
    showInWindow(root, CGRectMake(0, 0, 320, 480));
    screen = shown ? shown : std::make_shared<WIFITransferViewController>();
    root->pushViewController(screen, false);
    screen->enter();
    runPendingWork();
  }
  std::shared_ptr<UINavigationController> root;
  std::shared_ptr<WIFITransferViewController> screen;
};

// A peer phone in namespace b: a device with the transfer service that records the actions it
// gets and answers offers with `offerAnswer`.
class PeerPhone : public CGUpnpDeviceDelegate {
 public:
  std::optional<bool> deviceServiceActionReceived(CGUpnpDevice&, CGUpnpService&,
                                                  CGUpnpAction& action) override {
    WIFIIncomingAction incoming = WIFIIncomingAction::fromAction(action);
    std::lock_guard lock(mutex);
    if (incoming.name == "FileShareReq") action.setArgumentValue(offerAnswer, "outRetCode");
    bool answered = incoming.name != refusedAction;
    received.push_back(std::move(incoming));
    return answered;
  }
  std::vector<WIFIIncomingAction> actions() {
    std::lock_guard lock(mutex);
    return received;
  }
  int count(const std::string& name) {
    int n = 0;
    for (const auto& each : actions()) n += each.name == name;
    return n;
  }
  std::mutex mutex;
  std::vector<WIFIIncomingAction> received;
  std::string offerAnswer = "0";
  // An action of this name is refused with a SOAP fault.
  std::string refusedAction;
  std::shared_ptr<CGUpnpDevice> device;
};

class WIFITransferNetTest : public WIFITransferScreenTest {
 protected:
  void SetUp() override {
    WIFITransferScreenTest::SetUp();
    // Tests share the process's link; one may have taken it down.
    ASSERT_TRUE(lab.ip(0, "link set veth0 up") && lab.ip(1, "link set veth0 up")) << lab.error();
    Settings::setOverride(kWifiSSIDSetting.name, "Home");
    Settings::setOverride(kDeviceIPInterfaces.name, "veth0");
    peer = std::make_shared<PeerPhone>();
    peer->device = CGUpnpDevice::initWithXMLDescription(
        upnp::fixture::deviceDescription(std::string("uuid:") + kPeerUuid));
    ASSERT_NE(peer->device, nullptr);
    peer->device->setFriendlyName("Bob");
    for (const auto& service : peer->device->services()) {
      service->parseXMLDescription(upnp::fixture::serviceDescription());
    }
    peer->device->setDelegate(peer);
    NetnsScope b(lab.name(1));
    ASSERT_TRUE(peer->device->start());
  }
  void TearDown() override {
    if (peer && peer->device) {
      NetnsScope b(lab.name(1));
      peer->device->stop();
    }
    WIFITransferScreenTest::TearDown();
  }
  // The screen entered and the peer listed.
  void showWithPeer() {
    showScreen();
    ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().size() == 1; }, 30));
    ASSERT_TRUE(runUntil([&] { return !screen->tableView->hidden; }, 30));
  }
  // Offers a kept file to the listed peer, through the received-files picker's hand-over.
  void offerKeptFile() {
    auto kept = keptWifiFile("notes.txt", "some notes");
    ASSERT_NE(kept, nullptr);
    // As a row choice does, without leaving its action sheet on screen.
    screen->isBusy = true;
    screen->controlDevice = screen->upnpDevices().front();
    screen->sendHistoryFiles({kept});
  }

  NetworkNamespaceLab& lab = processNamespaceLab();
  std::shared_ptr<PeerPhone> peer;
};

// Posts the transfer service's action `name` to `device` (the screen's, as found from namespace
// b): its outRetCode, or nullopt when it was refused with a fault or not answered.
inline std::optional<std::string> postToScreen(
    const std::shared_ptr<CGUpnpDevice>& device, const std::string& name,
    const std::map<std::string, std::string>& arguments) {
  auto service = device->getServiceForID(kWIFITransferServiceId);
  auto action = service ? service->getActionForName(name) : nullptr;
  if (!action || !action->postWithArguments(arguments)) return std::nullopt;
  return action->argumentValueForName("outRetCode").value_or("");
}

// The first port of the device's range on which a TCP connection to `address` is taken (from
// the calling thread's namespace), or 0.
inline int devicePortTaking(const std::string& address) {
  for (int port = kScreenDevicePort; port < kScreenDevicePort + 8; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    if (taken) return port;
  }
  return 0;
}

// The end of a post: its HTTP status ("200" answered, "500" refused with a fault).
struct Posted {
  std::mutex mutex;
  std::string status;
  std::string body;
  std::atomic<bool> done{false};
  std::string result() {
    std::lock_guard lock(mutex);
    return status;
  }
};

// The peer's side of a negotiation: its control point finds the screen's device, and it posts
// actions from namespace b, each on a thread of its own, since the screen answers on its main
// thread which the test runs.
class WIFITransferNegotiationTest : public WIFITransferNetTest {
 protected:
  void TearDown() override {
    for (auto& thread : posts) thread.join();
    {
      NetnsScope b(lab.name(1));
      for (const auto& phone : otherPhones) phone->stop();
      if (peerPoint) peerPoint->stop();
    }
    WIFITransferNetTest::TearDown();
  }
  // One more phone with the transfer service, `name`, started in namespace b (stopped by the
  // fixture).
  std::shared_ptr<CGUpnpDevice> startOtherPhone(const std::string& uuid, const std::string& name) {
    auto phone = CGUpnpDevice::initWithXMLDescription(
        upnp::fixture::deviceDescription(std::string("uuid:") + uuid));
    EXPECT_NE(phone, nullptr);
    if (!phone) return nullptr;
    phone->setFriendlyName(name);
    for (const auto& service : phone->services()) {
      service->parseXMLDescription(upnp::fixture::serviceDescription());
    }
    NetnsScope b(lab.name(1));
    EXPECT_TRUE(phone->start());
    otherPhones.push_back(phone);
    return phone;
  }
  // The arguments of a one-file offer from the phone `uuid` at namespace b's address.
  std::map<std::string, std::string> oneFileOffer(const std::string& uuid,
                                                  const std::string& fileUUID) {
    return {
        {"inUuid", uuid},
        {"inUin", "777"},
        {"inSeq", "123"},
        {"inHost", lab.address(1)},
        {"inPort", "9009"},
        {"inToken", kPeerToken},
        {"inFiles", "<ShareFileInfoList><ShareFileInfo><fileName>photo.jpg</fileName><fileUUID>" +
                        fileUUID +
                        "</fileUUID><fileHash>h</fileHash><fileUrl>u</fileUrl><fileSize>5"
                        "</fileSize><accept></accept></ShareFileInfo></ShareFileInfoList>"}};
  }
  // Posts that offer to the screen from namespace b and runs the screen until it is answered:
  // its outRetCode, or "fault" when it was refused.
  std::string offerAnswer(const std::string& uuid, const std::string& fileUUID) {
    auto code = std::make_shared<std::string>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
      NetnsScope b(lab.name(1));
      auto device = peerPoint->deviceForUDN("uuid:" + Static::generateUuid());
      EXPECT_NE(device, nullptr);
      if (!device) return "no device";
      posts.emplace_back([device, arguments = oneFileOffer(uuid, fileUUID), code, done] {
        *code = postToScreen(device, "FileShareReq", arguments).value_or("fault");
        *done = true;
      });
    }
    EXPECT_TRUE(runUntil([&] { return done->load(); }, 30));
    return *code;
  }
  // Posts the action `name` with `arguments` to the screen's device (at `port`, or where it
  // listens) from namespace b, sent from its address `from` (curl, on a thread of its own: the
  // screen answers on its main thread, which the test runs).
  std::shared_ptr<Posted> curlAction(const std::string& name, const std::string& from,
                                     const std::map<std::string, std::string>& arguments,
                                     int port = 0) {
    // The last device's closed connections may still hold the first port of the range.
    if (port == 0) port = devicePortTaking(lab.address(0));
    std::string escapedArguments;
    for (const auto& [key, value] : arguments) {
      std::string escaped;
      for (char c : value) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
      escapedArguments += "<" + key + ">" + escaped + "</" + key + ">";
    }
    const std::string type = "urn:schemas-upnp-org:service:LumraWifiTransfer:1";
    const std::string envelope =
        "<?xml version=\"1.0\"?><s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
        name + " xmlns:u=\"" + type + "\">" + escapedArguments + "</u:" + name +
        "></s:Body></s:Envelope>";
    const std::string command =
        lab.exec(1) + "curl -s -w '\\n%{http_code}' --max-time 30 --interface " + from +
        " -H 'Expect:' -H 'SOAPACTION: \"" + type + "#" + name +
        "\"' -H 'Content-Type: text/xml; charset=\"utf-8\"' --data-binary '" + envelope +
        "' http://" + lab.address(0) + ":" + std::to_string(port) + "/wifi-transfer/control";
    auto posted = std::make_shared<Posted>();
    posts.emplace_back([command, posted] {
      CommandResult result = runCommand(command, std::chrono::seconds(60));
      {
        std::lock_guard lock(posted->mutex);
        posted->body = result.output;
        posted->status = result.output.substr(result.output.rfind('\n') + 1);
      }
      posted->done = true;
    });
    return posted;
  }
  // A one-file offer in the name of `uuid`, sent from its address `from`, which it names as
  // its host.
  std::shared_ptr<Posted> curlOffer(const std::string& from, const std::string& uuid,
                                    int port = 0) {
    auto arguments = oneFileOffer(uuid, "F-" + uuid);
    arguments["inHost"] = from;
    return curlAction("FileShareReq", from, arguments, port);
  }
  // That sender's withdrawal, with an empty list as a sender sends before any answer.
  std::shared_ptr<Posted> curlCancel(const std::string& from, const std::string& uuid) {
    return curlAction("FileShareCancelReq", from,
                      {{"inUuid", uuid},
                       {"inUin", "777"},
                       {"inSeq", "123"},
                       {"inFiles", "<ShareFileInfoList></ShareFileInfoList>"}});
  }
  void findScreenFromPeer() { findScreenFrom(peerPoint); }
  // Starts a control point in namespace b into `point` and waits until it found the screen.
  void findScreenFrom(std::unique_ptr<CGUpnpControlPoint>& point) {
    NetnsScope b(lab.name(1));
    point = std::make_unique<CGUpnpControlPoint>();
    ASSERT_TRUE(point->start());
    point->search();
    ASSERT_TRUE(upnp::fixture::eventually(
        [&] { return point->deviceForUDN("uuid:" + Static::generateUuid()) != nullptr; },
        std::chrono::seconds(30)));
  }
  // Posts the action; `posted`, when given, becomes 1 or 0 by whether the screen answered it
  // (0: refused with a fault, or no answer).
  void post(const std::string& name, std::map<std::string, std::string> arguments,
            std::shared_ptr<std::atomic<int>> posted = nullptr) {
    NetnsScope b(lab.name(1));
    auto device = peerPoint->deviceForUDN("uuid:" + Static::generateUuid());
    ASSERT_NE(device, nullptr);
    arguments["inUuid"] = kPeerUuid;
    arguments["inUin"] = "777";
    posts.emplace_back([device, name, arguments, posted] {
      bool answered = postToScreen(device, name, arguments).has_value();
      if (posted) *posted = answered ? 1 : 0;
    });
  }
  // Posts the action and runs the screen until it was answered; whether it was.
  bool postAndWait(const std::string& name, std::map<std::string, std::string> arguments) {
    auto posted = std::make_shared<std::atomic<int>>(-1);
    post(name, std::move(arguments), posted);
    EXPECT_TRUE(runUntil([&] { return posted->load() >= 0; }, 30)) << name;
    return posted->load() == 1;
  }
  struct OfferedFile {
    std::string name;
    std::string uuid;
    std::size_t size = 0;
  };
  // Offers files from the peer, to be fetched from its address and `port`.
  void offerFiles(const std::vector<OfferedFile>& files, int port = 9009) {
    const std::string url = "http://" + lab.address(1) + ":" + std::to_string(port) + "/getFile/";
    std::string list = "<ShareFileInfoList>";
    for (const auto& file : files) {
      list += "<ShareFileInfo><fileName>" + file.name + "</fileName><fileUUID>" + file.uuid +
              "</fileUUID><fileHash>h</fileHash><fileUrl>" + url + "</fileUrl><fileSize>" +
              std::to_string(file.size) + "</fileSize><accept></accept></ShareFileInfo>";
    }
    list += "</ShareFileInfoList>";
    post("FileShareReq", {{"inSeq", "123"},
                          {"inHost", lab.address(1)},
                          {"inPort", std::to_string(port)},
                          {"inToken", kPeerToken},
                          {"inFiles", list}});
  }
  void offerOneFile(const std::string& size = "5") {
    offerFiles({{"photo.jpg", "F-1", static_cast<std::size_t>(std::stoul(size))}});
  }
  // The accept values of the peer's last received action of that name.
  std::vector<int> answeredAccepts(const std::string& name) {
    std::vector<int> accepts;
    for (const auto& action : peer->actions()) {
      if (action.name != name) continue;
      accepts.clear();
      for (const auto& file : FileReqInfo::parseFiles(action.argument("inFiles"))) {
        accepts.push_back(file.accept);
      }
    }
    return accepts;
  }
  // Fetches a file of the screen's accepted offer as the peer does (curl in namespace b, into
  // `to`), on a thread of its own: the screen serves through its main thread, which the test runs.
  // `done`, when given, is set once curl has ended; `extra` are more options of curl.
  std::thread fetchOffered(const WIFIIncomingAction& offer, const std::string& fileUUID,
                           const std::string& to, std::shared_ptr<std::atomic<bool>> done = nullptr,
                           const std::string& extra = "") {
    const std::string curl = lab.exec(1) + "curl -s --max-time 20 " + extra + " -o '" + to +
                             "' -H 'token: " + offer.argument("inToken") +
                             "' -H 'file-uuid: " + fileUUID + "' -H 'device-uuid: " + kPeerUuid +
                             "' http://" + lab.address(0) + ":" + offer.argument("inPort") +
                             "/getFile/";
    return std::thread([curl, done] {
      EXPECT_EQ(std::system(curl.c_str()), 0) << curl;
      if (done) *done = true;
    });
  }
  static constexpr const char* kPeerToken = "0123456789abcdef0123456789abcdef";
  std::unique_ptr<CGUpnpControlPoint> peerPoint;
  std::vector<std::thread> posts;
  std::vector<std::shared_ptr<CGUpnpDevice>> otherPhones;
};

// The peer's file server in namespace b: GET /getFile/ answers the file of the request's
// "file-uuid" (404 for any other), and a file added as held stops after the first half of its
// body until the test releases it. Records every request's header.
class PeerFileServer {
 public:
  explicit PeerFileServer(NetworkNamespaceLab& lab) {
    NetnsScope b(lab.name(1));
    server_ = std::make_unique<LoopbackServer>([this](ServerConnection& c) { serve(c); }, "", "",
                                               lab.address(1));
  }
  ~PeerFileServer() {
    releaseAll();
    server_.reset();
  }
  int port() const { return server_->port(); }
  void add(const std::string& uuid, std::string body, bool held = false) {
    std::lock_guard lock(mutex_);
    files_[uuid] = File{std::move(body), held};
  }
  void release(const std::string& uuid) {
    {
      std::lock_guard lock(mutex_);
      files_[uuid].held = false;
    }
    changed_.notify_all();
  }
  void releaseAll() {
    {
      std::lock_guard lock(mutex_);
      for (auto& [uuid, file] : files_) file.held = false;
    }
    changed_.notify_all();
  }
  // Whether the answer of that file has ended (sent whole, or cut off by the receiver).
  bool answered(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    return answered_.count(uuid) != 0;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct File {
    std::string body;
    bool held = false;
  };
  void serve(ServerConnection& connection) {
    auto request = connection.readRequest();
    if (!request) return;
    std::string uuid = HostileServer::headerField(request->header, "file-uuid").value_or("");
    std::optional<File> file;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request->header);
      auto found = files_.find(uuid);
      if (found != files_.end() && request->header.rfind("GET /getFile/ ", 0) == 0) {
        file = found->second;
      }
    }
    if (!file) {
      connection.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::size_t half = file->held ? file->body.size() / 2 : file->body.size();
    bool sent =
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file->body.size()) +
                         "\r\nConnection: close\r\n\r\n" + file->body.substr(0, half));
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !files_[uuid].held; });
    }
    if (sent && half < file->body.size()) connection.write(file->body.substr(half));
    std::lock_guard lock(mutex_);
    answered_.insert(uuid);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, File> files_;
  std::set<std::string> answered_;
  std::vector<std::string> requests_;
  // Last: its threads call serve() until it is gone.
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace lumra::test
