#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Hash.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/CoreGraphics/CGImageDestination.h"
#include "tests/app/RunnerRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempSandbox.h"

// Phones that are separate lumra processes, each in its own network namespace of one lab (the
// Wi-Fi network), moving photos to each other through their transfer screens.

namespace lumra {
namespace {

namespace fs = std::filesystem;

// Every step of a runner gives up after this long, well before the test stops waiting for the
// runner, so a hang shows as the runner's own report of the step it waited on.
constexpr int kStepSeconds = 45;
constexpr auto kRunnerWait = std::chrono::seconds(240);
// A received file that has grown this far is being fetched: the moment to kill a phone.
constexpr std::uintmax_t kMidFileBytes = 256 * 1024;

// The way of a user of either phone to the transfer screen: sign in, More tab, the Wi-Fi row.
const std::string kToTheTransferScreen =
    std::string("launch\nwait-for 登 录\n") + test::kRunnerSignIn +
    // The shell sets its tabs up afresh once the sign-in screen's dismissal has ended: a screen
    // pushed before that would go with the old tab.
    "wait 1\n"
    "tab 4\n"
    "wait-for More\n"
    "select 在WiFi中传文件\n";

// Chooses the listed `peer` and offers it the photos at `positions` (from 1) of the album.
std::string OfferPhotos(const std::string& peer, std::size_t albumSize,
                        const std::vector<int>& positions) {
  std::string steps = "select " + peer + "\nalert 从相册中选择\nselect Saved Photos (" +
                      std::to_string(albumSize) + ")\nwait-for 已选择0/100\n";
  for (int position : positions) steps += "tap-nth " + std::to_string(position) + " ELCAsset\n";
  return steps + "tap Done\n";
}

// A sender offers only once the receiver lists it (the test opens the gate when the
// receiver's screen shows it): a peer's action from a phone it has not listed yet is refused.
std::string UntilListedBy(const std::string& receiver, const std::string& gate) {
  return "wait-for " + receiver + "\nwait file " + gate + "\n";
}

std::string Question(const std::string& from, int count) {
  return "设备\"" + from + "\"给你发送了" + std::to_string(count) + "个文件，是否接收？";
}

// The same as a dump prints it.
std::string DumpedQuestion(const std::string& from, int count) {
  return "设备\\\"" + from + "\\\"给你发送了" + std::to_string(count) + "个文件，是否接收？";
}

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A photo of noise: JPEG barely compresses it, so a modest raster makes a file of a few MB.
std::string NoisePhoto(std::size_t width, std::size_t height, unsigned seed) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::uint32_t bits = random();
    pixels[i] = static_cast<std::uint8_t>(bits);
    pixels[i + 1] = static_cast<std::uint8_t>(bits >> 8);
    pixels[i + 2] = static_cast<std::uint8_t>(bits >> 16);
    pixels[i + 3] = 255;
  }
  CGImageRef image = CGImage::create(width, height, std::move(pixels), true);
  std::optional<Data> jpeg = image ? CGImageDestination::JPEGData(*image, 0.95) : std::nullopt;
  return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

// The album of a sending phone: two small photos and one of several MB, made once.
const std::vector<std::pair<std::string, std::string>>& SenderPhotos() {
  static const std::vector<std::pair<std::string, std::string>> photos{
      {"IMG_0001.JPG", NoisePhoto(120, 90, 1)},
      {"IMG_0002.JPG", NoisePhoto(2048, 1536, 2)},
      {"IMG_0003.JPG", NoisePhoto(160, 120, 3)},
  };
  return photos;
}

// One phone: a lumra process in a namespace of the lab, with its own sandbox, device name and
// photo library. Its output goes to a file, so what a killed phone printed stays readable.
struct Phone {
  std::string name;
  int ns = 0;
  std::string home;
  std::string output;
  std::unique_ptr<test::LoggedProcess> process;
  int runs = 0;
};

class WifiTwoDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    phones_.clear();
    lab_.reset();
  }

  // The network of `count` phones, where the first one's sending is slowed when `throttled`;
  // skips the test where namespaces cannot be made.
  void makeLab(int count, bool throttled = false) {
    if (geteuid() != 0) GTEST_SKIP() << "two-phone runs need network namespaces: run as root";
    lab_ = std::make_unique<test::NetworkNamespaceLab>(count);
    if (!lab_->ok()) GTEST_SKIP() << "no network namespaces here: " << lab_->error();
    if (throttled) throttle(0);
  }

  // Slows what the phone in namespace `ns` sends to 1 MB/s, and keeps little of it queued in
  // the kernel, so a file of several MB is still on its way for seconds after it started and
  // a killed sender leaves most of it unsent.
  void throttle(int ns) {
    test::CommandResult shaped =
        test::runCommand("tc -n " + lab_->name(ns) +
                         " qdisc add dev veth0 root tbf rate 8mbit burst 32kb latency 400ms 2>&1");
    if (shaped.status != 0) GTEST_SKIP() << "no traffic shaping here: " << shaped.output;
    test::CommandResult buffers = test::runCommand(
        lab_->exec(ns) + "sh -c 'echo 4096 16384 65536 >/proc/sys/net/ipv4/tcp_wmem' 2>&1");
    ASSERT_EQ(buffers.status, 0) << buffers.output;
  }

  Phone& phone(const std::string& name, int ns) {
    auto made = std::make_unique<Phone>();
    made->name = name;
    made->ns = ns;
    made->home = dir_.file(name);
    made->output = dir_.file(name + ".out");
    phones_.push_back(std::move(made));
    return *phones_.back();
  }

  // Fills the phone's album "Saved Photos", all of one date so that they show in name order.
  static void givePhotos(const Phone& phone,
                         const std::vector<std::pair<std::string, std::string>>& photos) {
    const std::string album = phone.home + "/Library/PhotoLibrary/Saved Photos";
    fs::create_directories(album);
    for (const auto& [name, bytes] : photos) {
      test::writeTextFile(album + "/" + name, bytes);
      fs::last_write_time(album + "/" + name,
                          fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
  }

  // Starts the phone's runner on `script`, inside its namespace.
  void start(Phone& phone, const std::string& script, int stepSeconds = kStepSeconds) {
    const std::string scriptPath =
        dir_.file(phone.name + "-" + std::to_string(phone.runs + 1) + ".lumra");
    test::writeTextFile(scriptPath, script);
    startFile(phone, scriptPath, stepSeconds);
  }

  // The same with a script file; each step gives up after `stepSeconds`.
  void startFile(Phone& phone, std::string scriptPath, int stepSeconds = kStepSeconds) {
    ++phone.runs;
    std::vector<std::string> args{"ip",
                                  "netns",
                                  "exec",
                                  lab_->name(phone.ns),
                                  LUMRA_RUNNER_EXECUTABLE,
                                  "--timeout",
                                  std::to_string(stepSeconds),
                                  "--sandbox",
                                  phone.home,
                                  "--set",
                                  "device.name=" + phone.name,
                                  "--set",
                                  "wifi.ssid=LumraTest",
                                  scriptPath};
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      if (access(path, X_OK) == 0) args[0] = path;
    }
    ASSERT_NE(args[0], "ip") << "no ip program (iproute2)";
    {
      std::ofstream out(phone.output, std::ios::app);
      out << "=== run " << phone.runs << " ===\n";
      ASSERT_TRUE(out.flush()) << phone.output;
    }
    phone.process = std::make_unique<test::LoggedProcess>(args, phone.output);
    ASSERT_TRUE(phone.process->started());
  }

  // The runner's exit status; -1 when it did not end in time (it is killed then) or died by a
  // signal.
  static int finish(Phone& phone) { return phone.process->finish(kRunnerWait); }

  static void killNow(Phone& phone) { phone.process->kill(); }

  // Waits until `condition` holds, while the phone runs and goes on printing its steps.
  static bool waitWhileRunning(const Phone& phone, const std::function<bool()>& condition) {
    return phone.process->waitWhilePrinting(condition, kRunnerWait);
  }

  static std::string printed(const Phone& phone) { return ReadWhole(phone.output); }

  // The phone's per-user folder, once it has one.
  static std::optional<std::string> userFolder(const Phone& phone) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(phone.home + "/Documents/userdata", ec)) {
      if (entry.is_directory()) return entry.path().string();
    }
    return std::nullopt;
  }

  // A file being received: the partial file of a fetch that has passed `bytes`.
  static bool receiving(const Phone& phone, std::uintmax_t bytes) {
    std::optional<std::string> user = userFolder(phone);
    std::error_code ec;
    if (!user) return false;
    for (fs::recursive_directory_iterator it(*user + "/wifi", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() != ".download") continue;
      // A partial file renamed in the meantime has no size: file_size then gives -1, which
      // would pass for a large one.
      std::error_code sizeError;
      const std::uintmax_t size = it->file_size(sizeError);
      if (!sizeError && size >= bytes) return true;
    }
    return false;
  }

  // What lies in the phone's Wi-Fi folder, one "path size" line each, for a failure's message.
  static std::string wifiFolder(const Phone& phone) {
    std::optional<std::string> user = userFolder(phone);
    if (!user) return "no per-user folder in " + phone.home + "\n";
    std::string lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(*user + "/wifi", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code sizeError;
      const std::uintmax_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
      lines += it->path().string().substr(user->size()) + " " +
               (sizeError ? "(gone)" : std::to_string(size)) + "\n";
    }
    return lines.empty() ? "nothing in " + *user + "/wifi\n" : lines;
  }

  // The received files the phone keeps, as its history lists them and as they lie in its
  // folder of received files, must be exactly `expected`, byte for byte: one folder a file and
  // nothing else (no partial file, no folder left from a fetch).
  static void expectKeptExactly(const Phone& phone,
                                const std::vector<std::pair<std::string, std::string>>& expected) {
    std::optional<std::string> user = userFolder(phone);
    ASSERT_TRUE(user || expected.empty()) << "no per-user folder in " << phone.home;
    if (!user) return;
    std::map<std::string, std::string> wanted(expected.begin(), expected.end());

    std::map<std::string, std::uint64_t> rows;
    if (fs::exists(*user + "/userdata.sqlite")) {
      test::CommandResult query =
          test::runCommand("sqlite3 -separator ' ' '" + *user +
                           "/userdata.sqlite' \"select name, length from wifi_transfer\" 2>&1");
      std::istringstream lines(query.output);
      std::string name;
      std::uint64_t length = 0;
      while (lines >> name >> length) rows[name] = length;
    }
    std::map<std::string, std::uint64_t> wantedRows;
    for (const auto& [name, bytes] : wanted) wantedRows[name] = bytes.size();
    EXPECT_EQ(rows, wantedRows);

    std::map<std::string, std::string> kept;
    std::vector<std::string> strays;
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(*user + "/wifi", ec)) {
      std::vector<fs::path> inside;
      for (const auto& entry : fs::directory_iterator(folder.path(), ec)) inside.push_back(entry);
      if (!folder.is_directory() || inside.size() != 1 || !fs::is_regular_file(inside[0])) {
        strays.push_back(folder.path().filename().string());
        continue;
      }
      kept[inside[0].filename().string()] = ReadWhole(inside[0].string());
    }
    EXPECT_TRUE(strays.empty()) << "left in the received files' folder: " << strays.front();
    EXPECT_EQ(kept.size(), wanted.size());
    for (const auto& [name, bytes] : wanted) {
      ASSERT_TRUE(kept.count(name)) << name << " was not kept";
      EXPECT_TRUE(kept[name] == bytes) << name << " differs from the sender's photo";
    }
  }

  // Alice offers Bob a small photo and a large one, which Bob accepts; their scripts go on with
  // `bobThen` and `aliceThen`, and Alice's steps give up after `aliceStepSeconds`. Returns once
  // the large photo is on its way to Bob.
  void offerBothUntilMidFile(Phone& alice, Phone& bob, const std::string& bobThen,
                             const std::string& aliceThen, int aliceStepSeconds = kStepSeconds) {
    givePhotos(alice, {SenderPhotos()[0], SenderPhotos()[1]});
    start(bob, kToTheTransferScreen + "wait-for Alice\ndump\nwait-for " + Question("Alice", 2) +
                   "\nalert 接收\n" + bobThen);
    start(alice,
          kToTheTransferScreen + UntilListedBy("Bob", gate("listed")) +
              OfferPhotos("Bob", 2, {1, 2}) + aliceThen,
          aliceStepSeconds);
    ASSERT_TRUE(openGateWhenPrinted(bob, "\"Alice\"", "listed")) << printed(bob);
    const bool midFile = waitWhileRunning(bob, [&] { return receiving(bob, kMidFileBytes); });
    // Otherwise Alice gets to report the step she stopped at.
    if (!midFile) finish(alice);
    ASSERT_TRUE(midFile) << printed(bob) << printed(alice);
  }

  // After the large photo was cut off: the small one, which came whole, stays and is listed;
  // nothing is left of the large one.
  static void expectOnlyTheSmallPhotoKept(const Phone& bob) {
    expectKeptExactly(bob, {SenderPhotos()[0]});
    const std::string list = printed(bob).substr(printed(bob).rfind("--- line"));
    EXPECT_NE(list.find("\"IMG_0001.JPG\""), std::string::npos) << list;
    EXPECT_EQ(list.find("IMG_0002.JPG"), std::string::npos) << list;
  }

  // Whether the phone keeps the received file `name` whole (no longer a partial file).
  static bool keeps(const Phone& phone, const std::string& name) {
    std::optional<std::string> user = userFolder(phone);
    std::error_code ec;
    if (!user) return false;
    for (fs::recursive_directory_iterator it(*user + "/wifi", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().filename() == name && it->is_regular_file(ec)) return true;
    }
    return false;
  }

  // Alice's steps once Bob is killed: her transfer's failure, then Carol's question, refused;
  // she lives until the refusal has reached Carol (a phone that quits at once may take its
  // answer with it).
  std::string aliceFailsThenIsAskedByCarol() const {
    return "wait file " + gate("bob-killed") + "\nwait-for 文件发送失败！\ndump\nalert 确定\n" +
           "wait-for " + Question("Carol", 1) + "\ndump\nalert 拒绝\nwait file " +
           gate("carol-refused") + "\n";
  }

  // Bob is dead: Carol offers Alice a photo once Alice's failure shows, and is asked.
  void expectAliceFreedForCarol(Phone& alice, Phone& carol) {
    start(carol, kToTheTransferScreen + UntilListedBy("Alice", gate("alice-free")) +
                     OfferPhotos("Alice", 1, {1}) + "wait-for 对方拒绝接收你的文件！\n");
    // As her dump shows the alert (a step that gave up quotes the text it waited for).
    const bool failed = openGateWhenPrinted(alice, "\"文件发送失败！\" \"确定\"", "alice-free");
    if (!failed) finish(carol);
    ASSERT_TRUE(failed) << printed(alice) << printed(carol);
    EXPECT_EQ(finish(carol), 0) << printed(carol) << printed(alice);
    openGate("carol-refused");
    ASSERT_EQ(finish(alice), 0) << printed(alice);
    EXPECT_EQ(printed(alice).find("文件发送成功！"), std::string::npos) << printed(alice);
    EXPECT_NE(printed(alice).find(DumpedQuestion("Carol", 1)), std::string::npos) << printed(alice);
  }

  // A file the runners wait for: a signal from the test to a phone.
  std::string gate(const std::string& name) const { return dir_.file("gate-" + name); }
  void openGate(const std::string& gateName) const { test::writeTextFile(gate(gateName), ""); }
  // Opens the gate once the phone has printed `text`.
  bool openGateWhenPrinted(const Phone& phone, const std::string& text,
                           const std::string& gateName) const {
    if (!waitWhileRunning(phone, [&] { return printed(phone).find(text) != std::string::npos; }))
      return false;
    openGate(gateName);
    return true;
  }

  test::TempDir dir_;
  std::unique_ptr<test::NetworkNamespaceLab> lab_;
  std::vector<std::unique_ptr<Phone>> phones_;
};

TEST_F(WifiTwoDeviceTest, ThreePhotosOfferedAtOnceArriveWholeAndAReceivedOneIsSentOn) {
  makeLab(2);
  if (IsSkipped()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  givePhotos(alice, SenderPhotos());
  ASSERT_GT(SenderPhotos()[1].second.size(), 3u * 1024 * 1024);

  // Bob takes Alice's three photos, looks at them in his list, then sends the large one back
  // from his received files; Alice takes it.
  start(bob, kToTheTransferScreen + "wait-for Alice\ndump\nwait-for " + Question("Alice", 3) +
                 "\nalert 接收\nwait-for 文件接收成功！\nalert 去看看\nwait-for 文件列表\ndump\n"
                 "tap 文件传输\nselect Alice\nalert 从\"收到的文件\"中选择\n"
                 "wait-for 选择要发送的文件\nselect IMG_0002.JPG\ntap 发送(1)\n"
                 "wait-for 文件发送成功！\n");
  start(alice, kToTheTransferScreen + UntilListedBy("Bob", gate("listed")) +
                   OfferPhotos("Bob", 3, {1, 2, 3}) + "wait-for 文件发送成功！\ndump\n" +
                   "alert 确定\nwait-for " + Question("Bob", 1) +
                   "\nalert 接收\nwait-for 文件接收成功！\n");
  ASSERT_TRUE(openGateWhenPrinted(bob, "\"Alice\"", "listed")) << printed(bob);
  EXPECT_EQ(finish(alice), 0) << printed(alice);
  ASSERT_EQ(finish(bob), 0) << printed(bob);

  expectKeptExactly(bob, SenderPhotos());
  // The list of received files shows all three.
  const std::string list = printed(bob).substr(printed(bob).rfind("--- line"));
  for (const auto& [name, bytes] : SenderPhotos()) {
    EXPECT_NE(list.find("\"" + name + "\""), std::string::npos) << name << "\n" << list;
  }
  expectKeptExactly(alice, {SenderPhotos()[1]});
}

TEST_F(WifiTwoDeviceTest, APhoneThatIsAskedTurnsAThirdAwayAndItsRefusalReachesTheSender) {
  makeLab(3);
  if (IsSkipped()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  Phone& carol = phone("Carol", 2);
  givePhotos(alice, {SenderPhotos()[0]});
  givePhotos(carol, {SenderPhotos()[2]});

  // Bob lists both, is asked about Alice's offer, and answers only once Carol has been turned
  // away.
  start(bob, kToTheTransferScreen + "wait-for Alice\nwait-for Carol\ndump\n" + "wait-for " +
                 Question("Alice", 1) + "\ndump\nwait file " + gate("carol-turned-away") +
                 "\ndump\nalert 拒绝\nwait file " + gate("alice-refused") + "\n");
  start(alice, kToTheTransferScreen + UntilListedBy("Bob", gate("listed")) +
                   OfferPhotos("Bob", 1, {1}) + "wait-for 对方拒绝接收你的文件！\ndump\n");
  start(carol, kToTheTransferScreen + UntilListedBy("Bob", gate("bob-asked")) +
                   OfferPhotos("Bob", 1, {1}) + "wait-for 对方正忙，请稍后重试！\ndump\n");
  ASSERT_TRUE(openGateWhenPrinted(bob, "\"Carol\"", "listed")) << printed(bob);
  ASSERT_TRUE(openGateWhenPrinted(bob, DumpedQuestion("Alice", 1), "bob-asked")) << printed(bob);
  EXPECT_EQ(finish(carol), 0) << printed(carol);
  openGate("carol-turned-away");
  EXPECT_EQ(finish(alice), 0) << printed(alice);
  openGate("alice-refused");
  ASSERT_EQ(finish(bob), 0) << printed(bob);

  // Carol's offer neither asked Bob nor took the place of Alice's.
  EXPECT_EQ(printed(bob).find(DumpedQuestion("Carol", 1)), std::string::npos) << printed(bob);
  const std::string afterCarol = printed(bob).substr(printed(bob).rfind("--- line"));
  EXPECT_NE(afterCarol.find(DumpedQuestion("Alice", 1)), std::string::npos) << afterCarol;
  expectKeptExactly(bob, {});
}

TEST_F(WifiTwoDeviceTest, ASenderKilledMidFileLeavesTheReceiverTheWholeFilesOnly) {
  makeLab(2, true);
  if (IsSkipped() || HasFatalFailure()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  ASSERT_NO_FATAL_FAILURE(offerBothUntilMidFile(
      alice, bob, "wait-for 文件接收失败！\nalert 确定\ntap 收到的文件\nwait-for 文件列表\ndump\n",
      "wait-for 文件发送成功！\n"));
  killNow(alice);
  ASSERT_EQ(finish(bob), 0) << printed(bob) << printed(alice);
  expectOnlyTheSmallPhotoKept(bob);
}

TEST_F(WifiTwoDeviceTest, AReceiverKilledMidFileIsNoSuccessAndItsNextSetUpSweepsThePartialFile) {
  makeLab(2, true);
  if (IsSkipped() || HasFatalFailure()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  // Once Bob is gone, Alice's screen is watched a few seconds for a success it must not show.
  ASSERT_NO_FATAL_FAILURE(
      offerBothUntilMidFile(alice, bob, "wait-for 文件接收成功！\n",
                            "wait file " + gate("bob-killed") + "\nwait 3\ndump\n"));
  ASSERT_FALSE(bob.process->ended()) << "Bob ended by himself before the kill\n" << printed(bob);
  killNow(bob);
  openGate("bob-killed");
  ASSERT_EQ(finish(alice), 0) << printed(alice);
  EXPECT_EQ(printed(alice).find("文件发送成功！"), std::string::npos) << printed(alice);
  ASSERT_TRUE(receiving(bob, kMidFileBytes)) << "the cut-off file is left until the next set-up\n"
                                             << wifiFolder(bob) << printed(bob);

  // Bob again, signed in still: entering the transfer screen sweeps what the killed fetch left.
  start(bob,
        "launch\ntab 4\nwait-for More\nselect 在WiFi中传文件\nwait-for 没有搜索到任何设备\n"
        "tap 收到的文件\nwait-for 文件列表\ndump\n");
  ASSERT_EQ(finish(bob), 0) << printed(bob);
  expectOnlyTheSmallPhotoKept(bob);
}

// Bob dies mid-file. Alice hears of it: her progress ends in a failure well inside half a minute
// (her steps give up after that long, and the one waiting for it begins as Bob is killed), and
// she is free again: Carol, who offers once Alice has said so, is asked. Before the kill her
// steps follow the transfer's states (Bob took the first photo: the second is under way), so
// that none of them has to cover Bob's answer and the transfer up to mid-file at once.
TEST_F(WifiTwoDeviceTest, AReceiverKilledMidFileEndsTheSendersTransferAndFreesHer) {
  makeLab(3, true);
  if (IsSkipped() || HasFatalFailure()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  Phone& carol = phone("Carol", 2);
  givePhotos(carol, {SenderPhotos()[2]});
  constexpr int kAliceStepSeconds = 30;
  ASSERT_NO_FATAL_FAILURE(offerBothUntilMidFile(
      alice, bob, "wait-for 文件接收成功！\n",
      "wait-for 正在传输（2/2）\n" + aliceFailsThenIsAskedByCarol(), kAliceStepSeconds));
  ASSERT_FALSE(bob.process->ended()) << "Bob ended by himself before the kill\n" << printed(bob);
  killNow(bob);
  openGate("bob-killed");
  expectAliceFreedForCarol(alice, carol);
}

// Bob dies once the first of three files is his, before or while he asks for the next one:
// either way Alice's transfer ends in a failure within a minute (the wait for the next request is
// bounded, and a fetch cut off waits only for its resume), and Carol, who offers then, is asked.
TEST_F(WifiTwoDeviceTest, AReceiverKilledAfterTheFirstOfThreeFilesFreesTheSender) {
  makeLab(3, true);
  if (IsSkipped() || HasFatalFailure()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  Phone& carol = phone("Carol", 2);
  givePhotos(alice, SenderPhotos());
  givePhotos(carol, {SenderPhotos()[2]});
  constexpr int kAliceStepSeconds = 60;
  start(bob, kToTheTransferScreen + "wait-for Alice\ndump\nwait-for " + Question("Alice", 3) +
                 "\nalert 接收\nwait-for 文件接收成功！\n");
  start(alice,
        kToTheTransferScreen + UntilListedBy("Bob", gate("listed")) +
            OfferPhotos("Bob", 3, {1, 2, 3}) + aliceFailsThenIsAskedByCarol(),
        kAliceStepSeconds);
  ASSERT_TRUE(openGateWhenPrinted(bob, "\"Alice\"", "listed")) << printed(bob);
  const bool firstIsHis = waitWhileRunning(bob, [&] { return keeps(bob, "IMG_0001.JPG"); });
  if (!firstIsHis) finish(alice);
  ASSERT_TRUE(firstIsHis) << wifiFolder(bob) << printed(bob) << printed(alice);
  ASSERT_FALSE(bob.process->ended()) << "Bob ended by himself before the kill\n" << printed(bob);
  killNow(bob);
  openGate("bob-killed");
  expectAliceFreedForCarol(alice, carol);
}

// Bob takes all three photos, but fails to keep the last one once its bytes have reached his
// phone (its place in his received files is taken): Bob says the transfer failed, and so does
// Alice, never that it succeeded. Bob keeps the first two photos whole and nothing of the third.
TEST_F(WifiTwoDeviceTest, AReceiverThatFailsToKeepTheLastFileTellsTheSender) {
  makeLab(2);
  if (IsSkipped()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  givePhotos(alice, SenderPhotos());

  start(bob, kToTheTransferScreen + "wait-for Alice\ndump\nwait-for " + Question("Alice", 3) +
                 "\ndump\nwait file " + gate("blocked") +
                 "\nalert 接收\nwait-for 文件接收失败！\nalert 确定\ntap 收到的文件\n"
                 "wait-for 文件列表\ndump\n");
  start(alice, kToTheTransferScreen + UntilListedBy("Bob", gate("listed")) +
                   OfferPhotos("Bob", 3, {1, 2, 3}) + "wait-for 文件发送失败！\ndump\n");
  ASSERT_TRUE(openGateWhenPrinted(bob, "\"Alice\"", "listed")) << printed(bob);
  ASSERT_TRUE(waitWhileRunning(bob, [&] {
    return printed(bob).find(DumpedQuestion("Alice", 3)) != std::string::npos;
  })) << printed(bob);
  // The third received file's history folder (named by the digest of its row, the third) is
  // taken by a file: storing the photo fails after all of its bytes came.
  std::optional<std::string> user = userFolder(bob);
  ASSERT_TRUE(user) << printed(bob);
  const std::string obstacle = *user + "/wifi/" + Hash::md5WithString("3");
  fs::create_directories(*user + "/wifi");
  test::writeTextFile(obstacle, "");
  openGate("blocked");
  const int aliceStatus = finish(alice);
  ASSERT_EQ(finish(bob), 0) << printed(bob) << printed(alice);
  EXPECT_EQ(aliceStatus, 0) << printed(alice) << printed(bob);
  EXPECT_EQ(printed(alice).find("文件发送成功！"), std::string::npos) << printed(alice);

  fs::remove(obstacle);
  expectKeptExactly(bob, {SenderPhotos()[0], SenderPhotos()[1]});
  const std::string list = printed(bob).substr(printed(bob).rfind("--- line"));
  EXPECT_NE(list.find("\"IMG_0002.JPG\""), std::string::npos) << list;
  EXPECT_EQ(list.find("IMG_0003.JPG"), std::string::npos) << list;
}

// The demo's two scripts, played as scripts/run-wifi-demo.sh plays them: Alice's phone joins once
// Bob's shows its transfer screen.
TEST_F(WifiTwoDeviceTest, TheDemoMovesAPhotoFromAliceToBob) {
  makeLab(2);
  if (IsSkipped()) return;
  Phone& alice = phone("Alice", 0);
  Phone& bob = phone("Bob", 1);
  startFile(bob, LUMRA_WIFI_DEMO_DIR "/wifi-receive.lumra");
  ASSERT_TRUE(waitWhileRunning(bob, [&] {
    return printed(bob).find("--- line") != std::string::npos;
  })) << printed(bob);
  startFile(alice, LUMRA_WIFI_DEMO_DIR "/wifi-send.lumra");
  EXPECT_EQ(finish(alice), 0) << printed(alice);
  ASSERT_EQ(finish(bob), 0) << printed(bob);

  // The photo Bob lists is the one of Alice's album with that name, whole.
  const std::string list = printed(bob).substr(printed(bob).rfind("--- line"));
  const std::string album = alice.home + "/Library/PhotoLibrary/Saved Photos/";
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& entry : fs::directory_iterator(album)) {
    const std::string name = entry.path().filename().string();
    if (list.find("\"" + name + "\"") != std::string::npos) {
      sent.emplace_back(name, ReadWhole(entry.path().string()));
    }
  }
  ASSERT_EQ(sent.size(), 1u) << list;
  expectKeptExactly(bob, sent);
}

}  // namespace
}  // namespace lumra
