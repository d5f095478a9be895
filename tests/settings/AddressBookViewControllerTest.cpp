#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ASIHTTPRequest.h"
#include "platform/AddressBook/ABAddressBook.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "settings/AddressBookParser.h"
#include "settings/AddressBookViewController.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/ProcessCpuTime.h"

namespace lumra::test {
namespace {

ABRecordRef contactRecord(const std::string& first, const std::string& phone,
                          std::optional<Data> picture = std::nullopt) {
  ABRecordRef record = ABPersonCreate();
  ABRecordSetValue(record, kABPersonFirstNameProperty, Value(first));
  ABRecordSetValue(record, kABPersonNoteProperty, Value("a; b: 50% & more\r\nline two"));
  ABMultiValue phones;
  phones.add(Value(phone), kABPersonPhoneMobileLabel);
  phones.add(Value("010-1"), "Boat");
  ABRecordSetMultiValue(record, kABPersonPhoneProperty, phones);
  if (picture) ABPersonSetImageData(record, *picture);
  return record;
}

void saveDeviceContacts(const std::vector<ABRecordRef>& records) {
  ABAddressBookRef book = ABAddressBookCreate();
  for (const auto& r : ABAddressBookCopyArrayOfAllPeople(book)) ABAddressBookRemoveRecord(book, r);
  for (const auto& r : records) ABAddressBookAddRecord(book, r);
  ASSERT_TRUE(ABAddressBookSave(book));
}

// The device contacts as text, without what the store assigns itself, in a stable order.
std::vector<std::string> deviceContacts() {
  std::vector<std::string> out;
  for (const auto& record : ABAddressBookCopyArrayOfAllPeople(ABAddressBookCreate())) {
    std::string text;
    for (ABPropertyID p : {kABPersonFirstNameProperty, kABPersonNoteProperty}) {
      if (auto v = ABRecordCopyValue(record, p)) text += v->stringValue() + "|";
    }
    if (auto phones = ABRecordCopyMultiValue(record, kABPersonPhoneProperty)) {
      for (const auto& e : phones->entries) text += e.label + "=" + e.value.stringValue() + "|";
    }
    if (auto image = ABPersonCopyImageData(record))
      text += "image " + std::to_string(image->size());
    out.push_back(text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// While it lives, requests wait kPatientRequestTimeOut for their bytes: a large book keeps the
// service and the screen busy for longer than the usual time-out between two of them on a busy
// machine.
class PatientRequests {
 public:
  PatientRequests() : usual_(ASIHTTPRequest::defaultTimeOutSeconds()) {
    ASIHTTPRequest::setDefaultTimeOutSeconds(kPatientRequestTimeOut);
  }
  ~PatientRequests() { ASIHTTPRequest::setDefaultTimeOutSeconds(usual_); }
  PatientRequests(const PatientRequests&) = delete;
  PatientRequests& operator=(const PatientRequests&) = delete;

 private:
  TimeInterval usual_;
};

// The contacts screen on a phone, signed in, against the devservice over TLS: its disk API,
// the contacts upload base and the contacts file calls.
class AddressBookScreenTest : public SignedInSettingsTest {
 protected:
  void SetUp() override {
    ABAddressBookSetAuthorizationForTesting(ABAccessAnswer::kGranted);
    SignedInSettingsTest::SetUp();
    Settings::setOverride(kContactsUploadBaseSetting.name, service.httpsUrl("/"));
  }
  void TearDown() override {
    screen.reset();
    root.reset();
    SignedInSettingsTest::TearDown();
    ABAddressBookSetAuthorizationForTesting(ABAccessAnswer::kGranted);
  }

  // Opens the screen and waits for its first refresh.
  void open() {
    screen = std::make_shared<AddressBookViewController>();
    root = std::make_shared<UINavigationController>(screen);
    showInWindow(root, UIScreen::mainScreen()->bounds());
    waitRefreshed();
  }
  bool refreshEnabled() const { return screen->navigationItem()->rightBarButtonItem->enabled; }
  // Counting a large book reads all of it: the wait lasts while that work goes on.
  void waitRefreshed() {
    ASSERT_TRUE(runUntilProgressing(
        [&] { return refreshEnabled() && !screen->saveIndicator->isAnimating(); },
        [&] { return transferProgress(); }));
  }
  // Taps a button and answers "是".
  void confirm(const std::shared_ptr<UIButton>& button) {
    ASSERT_TRUE(Driver::tap(button));
    ASSERT_TRUE(Driver::pressAlertButton("是"));
  }
  // What a transfer shows of its way: its panel's text, the service's requests and the work
  // behind the panel (a large book is read, parsed and stored for many seconds between two of
  // its figures). A large book takes as long as the machine needs; the wait ends only when this
  // stands still.
  std::string transferProgress() const {
    return (screen && screen->hud ? screen->hud->labelText() : std::string()) + "|" +
           std::to_string(service.requestsServed()) + "|" + std::to_string(ProcessCpuSeconds());
  }
  // Waits for an alert and gives its title and message.
  std::string waitAlert() {
    if (!runUntilProgressing([] { return !UIAlertView::visibleAlertViews().empty(); },
                             [&] { return transferProgress(); })) {
      return "(none)";
    }
    auto alert = UIAlertView::visibleAlertViews().back();
    alert->dismissWithClickedButtonIndex(0, false);
    return alert->title + "/" + alert->message;
  }
  // Waits for the failure panel and gives its label and details.
  std::string waitFailurePanel() {
    if (!runUntil([&] { return screen->hud && screen->hud->mode() == MBProgressHUDModeCustomView; },
                  30)) {
      return "(none)";
    }
    return screen->hud->labelText() + "/" + screen->hud->detailsLabelText();
  }
  bool contactFolderEmpty() const {
    std::error_code ec;
    const auto folder =
        std::filesystem::path(AddressBookViewController::backupPath()).parent_path();
    return !std::filesystem::exists(folder, ec) || std::filesystem::is_empty(folder, ec);
  }

  std::shared_ptr<AddressBookViewController> screen;
  std::shared_ptr<UINavigationController> root;
};

TEST_F(AddressBookScreenTest, BackupThenRestoreGivesTheSameContacts) {
  saveDeviceContacts({contactRecord("Ann", "13800000001", Data{0x89, 'P', 'N', 'G', 1, 2, 3}),
                      contactRecord("Bo", "13800000002")});
  const std::vector<std::string> before = deviceContacts();
  open();
  EXPECT_EQ(screen->localLabel->text, "本地通讯录中有2个联系人");
  EXPECT_EQ(screen->serverLabel->text, "您还没有备份过通讯录");
  EXPECT_TRUE(screen->saveBtn->enabled);
  EXPECT_FALSE(screen->restoreBtn->enabled);

  confirm(screen->saveBtn);
  EXPECT_EQ(waitAlert(), "/通讯录备份成功");
  std::optional<ContactsEndpoints::Backup> stored = contacts->backupOf("10001");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->extInfo, "2");
  const std::string text(stored->body.begin(), stored->body.end());
  EXPECT_NE(text.find("BEGIN:VCARD\r\n"), std::string::npos);
  EXPECT_TRUE(contactFolderEmpty()) << "the backup file outlived its upload";
  struct stat info {};
  ASSERT_EQ(
      ::stat(std::filesystem::path(AddressBookViewController::backupPath()).parent_path().c_str(),
             &info),
      0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  waitRefreshed();
  EXPECT_EQ(screen->serverLabel->text, "云端备份了2个联系人");
  EXPECT_TRUE(screen->lastSaveLabel->text.starts_with("上次备份时间：20"));
  EXPECT_TRUE(screen->restoreBtn->enabled);

  saveDeviceContacts({contactRecord("Stranger", "1")});
  confirm(screen->restoreBtn);
  EXPECT_EQ(waitAlert(), "/通讯录恢复成功！");
  EXPECT_EQ(deviceContacts(), before);
  EXPECT_TRUE(contactFolderEmpty()) << "the downloaded contacts outlived the restore";
  waitRefreshed();
  EXPECT_EQ(screen->localLabel->text, "本地通讯录中有2个联系人");
}

TEST_F(AddressBookScreenTest, ExpiredSignInIsRenewedAndTheBackupCarriesTheNewToken) {
  saveDeviceContacts({contactRecord("Ann", "13800000001")});
  disk->expireTokens();
  open();
  EXPECT_EQ(screen->serverLabel->text, "您还没有备份过通讯录");
  confirm(screen->saveBtn);
  EXPECT_EQ(waitAlert(), "/通讯录备份成功");
  ASSERT_TRUE(contacts->backupOf("10001"));
  EXPECT_EQ(contacts->backupOf("10001")->extInfo, "1");
}

TEST_F(AddressBookScreenTest, ZeroLocalContactsSendNothing) {
  open();
  EXPECT_EQ(screen->localLabel->text, "本地通讯录中有0个联系人");
  confirm(screen->saveBtn);
  EXPECT_EQ(waitAlert(), "/本地通讯录中没有联系人");
  EXPECT_EQ(service.requestsServed("/2/files_put/contact/"), 0u);
  EXPECT_FALSE(contacts->backupOf("10001"));
}

// A damaged store shows what it still holds: every whole contact of a store cut inside its
// first save, and none of a store that is a FIFO, without waiting on it for ever.
TEST_F(AddressBookScreenTest, ADamagedStoreShowsTheContactsItStillHolds) {
  std::vector<ABRecordRef> records;
  for (int i = 0; i < 1000; ++i) {
    char first[8];
    std::snprintf(first, sizeof first, "c%04d", i);
    records.push_back(contactRecord(first, "13800000001"));
  }
  saveDeviceContacts(records);
  const std::string path = ABAddressBookStorePath();
  const std::string store = test::FileBytes(path);
  const std::size_t cut = store.find("c0400");
  ASSERT_NE(cut, std::string::npos);
  std::filesystem::resize_file(path, cut);
  open();
  EXPECT_EQ(screen->localLabel->text, "本地通讯录中有400个联系人");

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  open();
  EXPECT_EQ(screen->localLabel->text, "本地通讯录中有0个联系人");
}

TEST_F(AddressBookScreenTest, AFlippedByteThatBringsARemovedContactBackIsToldOnce) {
  saveDeviceContacts({contactRecord("a", "13800000001"), contactRecord("b", "13800000002"),
                      contactRecord("c", "13800000003")});
  const std::string path = ABAddressBookStorePath();
  const std::uintmax_t beforeRemoval = std::filesystem::file_size(path);
  {
    ABAddressBookRef book = ABAddressBookCreate();
    ABAddressBookRemoveRecord(book, ABAddressBookCopyArrayOfAllPeople(book)[1]);
    ASSERT_TRUE(ABAddressBookSave(book));
  }
  open();
  EXPECT_EQ(screen->localLabel->text, "本地通讯录中有2个联系人");
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());

  // A byte of the removal's entry.
  std::string store = test::FileBytes(path);
  store[beforeRemoval + 3] = static_cast<char>(store[beforeRemoval + 3] ^ 0x5A);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << store;
  auto damageAlerts = [] {
    std::vector<std::string> told;
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      told.push_back(alert->title + "/" + alert->message);
      alert->dismissWithClickedButtonIndex(0, false);
    }
    return told;
  };
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    open();
    EXPECT_EQ(screen->localLabel->text, "本地通讯录中有3个联系人");
    EXPECT_EQ(damageAlerts(),
              opening == 0
                  ? std::vector<std::string>{"本地数据已损坏/本地通讯录已损坏，部分联系人可能有误"}
                  : std::vector<std::string>{});
  }
  EXPECT_EQ(test::KeptCopies(path).size(), 1u);
}

// What the restore does with each answer of the file calls; the device keeps its contacts
// unless real cards arrived.
TEST_F(AddressBookScreenTest, RestoreFailuresLeaveTheDeviceAlone) {
  struct Case {
    const char* name;
    std::string backupBody;
    std::optional<DevFault> redirectFault;
    std::string alert;  // the alert shown, or "" when none
    std::string panel;  // the failure panel, or "" when none
  };
  const Case cases[] = {
      {"a file without any card", "<html><body>Service busy</body></html>", {}, "", "操作失败/"},
      {"a file of LF-only lines", "BEGIN:VCARD\nN:X;;;;;;;\nEND:VCARD\n", {}, "", "操作失败/"},
      {"no backup on the server", "BEGIN:VCARD\r\nEND:VCARD\r\n", DevFault::answer(404),
       "您还没有备份过通讯录/", ""},
      {"200 without a redirect", "BEGIN:VCARD\r\nEND:VCARD\r\n", DevFault::answer(200, "{}"), "",
       ""},
  };
  saveDeviceContacts({contactRecord("Ann", "13800000001")});
  const std::vector<std::string> before = deviceContacts();
  contacts->storeBackup("10001", Data{'x'}, "1");
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    contacts->storeBackup("10001", Data(c.backupBody.begin(), c.backupBody.end()), "1");
    if (c.redirectFault) service.scriptNextReply("/2/files/contact/", *c.redirectFault);
    const std::uint64_t fetchesBefore = service.requestsServed("/2/files/contact/");
    confirm(screen->restoreBtn);
    ASSERT_TRUE(
        runUntil([&] { return service.requestsServed("/2/files/contact/") > fetchesBefore; }));
    if (!c.alert.empty()) {
      EXPECT_EQ(waitAlert(), c.alert);
    }
    if (!c.panel.empty()) {
      EXPECT_EQ(waitFailurePanel(), c.panel);
    }
    // The progress panel goes in every case.
    ASSERT_TRUE(runUntil([&] { return !screen->hud; }, 20));
    EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
    EXPECT_EQ(deviceContacts(), before);
    EXPECT_TRUE(contactFolderEmpty());
    waitRefreshed();
  }

  // A file that would replace every contact is never fetched over plain http.
  contacts->storeBackup("10001", Data{'x'}, "1");
  const std::string key = contacts->backupOf("10001")->key;
  service.handle("GET", "/2/files/contact/", [&](const DevRequest&, DevResponse& response) {
    response.setStatus(302);
    response.setHeader("Location", service.url("/contact/file/" + key));
  });
  confirm(screen->restoreBtn);
  EXPECT_EQ(waitAlert(), "操作失败，请重试/");
  EXPECT_EQ(service.requestsServed("/contact/file/" + key), 0u);
  EXPECT_EQ(deviceContacts(), before);
}

// The backup's own host answers with something that is not the file, here a page that even
// reads as a card: the user is told, and nothing of it is restored or kept.
TEST_F(AddressBookScreenTest, AnAnswerThatIsNotTheBackupIsNeitherRestoredNorKept) {
  const std::string page = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Intruder;;;;;;;\r\nEND:VCARD\r\n";
  struct Case {
    const char* name;
    DevFault fault;
    std::string alert;
  };
  const Case cases[] = {
      {"404 page", DevFault::answer(404, page), "您还没有备份过通讯录/"},
      {"500 page", DevFault::answer(500, page), "操作失败，请重试/"},
      {"gzip 503 page", DevFault::gzipAnswer(503, page), "操作失败，请重试/"},
  };
  saveDeviceContacts({contactRecord("Ann", "13800000001")});
  const std::vector<std::string> before = deviceContacts();
  const std::string backup = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Bo;;;;;;;\r\nEND:VCARD\r\n";
  contacts->storeBackup("10001", Data(backup.begin(), backup.end()), "1");
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.scriptNextReply("/contact/file/", c.fault);
    confirm(screen->restoreBtn);
    EXPECT_EQ(waitAlert(), c.alert);
    ASSERT_TRUE(runUntil([&] { return !screen->hud; }, 20));
    EXPECT_EQ(deviceContacts(), before);
    EXPECT_TRUE(contactFolderEmpty());
    waitRefreshed();
  }
  // The same backup, answered as the file, is restored.
  confirm(screen->restoreBtn);
  EXPECT_EQ(waitAlert(), "/通讯录恢复成功！");
  ASSERT_EQ(deviceContacts().size(), 1u);
  EXPECT_EQ(deviceContacts()[0], "Bo|");
  EXPECT_TRUE(contactFolderEmpty());
}

TEST_F(AddressBookScreenTest, BackupRefusedForSpaceOrTimedOutSaysSo) {
  saveDeviceContacts({contactRecord("Ann", "13800000001")});
  open();

  service.scriptNextReply("/2/files_put/contact/", DevFault::answer(507));
  confirm(screen->saveBtn);
  EXPECT_EQ(waitAlert(), "Lumra空间不足，无法备份/");
  EXPECT_FALSE(contacts->backupOf("10001"));
  EXPECT_TRUE(contactFolderEmpty());

  screen->uploadTimeOutSeconds = 0.5;
  service.scriptNextReply("/2/files_put/contact/", DevFault::stall(30));
  const std::uint64_t revisionsBefore = service.requestsServed("/2/revisions/contact");
  confirm(screen->saveBtn);
  EXPECT_EQ(waitFailurePanel(), "操作失败，网络超时/请检查网络连接");
  // The failure refreshes the screen.
  EXPECT_TRUE(
      runUntil([&] { return service.requestsServed("/2/revisions/contact") > revisionsBefore; }));
  waitRefreshed();
  EXPECT_TRUE(contactFolderEmpty());
}

// A failed backup or restore says so for the panel's own time: the refresh that follows (whose
// answer used to hide whatever panel was up) and a progress report that comes late leave it
// as it is, where the user sees it.
TEST_F(AddressBookScreenTest, AFailurePanelStaysForItsOwnTime) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::shared_ptr<UIButton> AddressBookViewController::*button;
    // What makes the failure come, once the transfer started.
    std::function<void(ScopedVirtualClock&)> bringFailure;
    std::string panel;
  };
  // The panel's time is counted on the virtual clock, so a slow machine neither shortens nor
  // lengthens what the test sees.
  ScopedVirtualClock clock;
  saveDeviceContacts({contactRecord("Ann", "13800000001")});
  contacts->storeBackup("10001", Data{'x'}, "1");
  open();
  const Case cases[] = {
      {"backup timed out",
       [&] {
         screen->uploadTimeOutSeconds = 0.5;
         service.scriptNextReply("/2/files_put/contact/", DevFault::stall(30));
       },
       &AddressBookViewController::saveBtn,
       [&](ScopedVirtualClock& c) {
         ASSERT_TRUE(runUntil([&] { return service.stalledCount() == 1; }));
         c.advance(1.0);
       },
       "操作失败，网络超时/请检查网络连接"},
      {"restore cut off",
       [&] {
         for (int i = 0; i < 5; ++i)
           service.scriptNextReply("/2/files/contact/", DevFault::reset());
       },
       &AddressBookViewController::restoreBtn, [](ScopedVirtualClock&) {},
       "操作失败/请检查网络连接"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    const std::uint64_t revisionsBefore = service.requestsServed("/2/revisions/contact");
    confirm((*screen).*c.button);
    c.bringFailure(clock);
    ASSERT_EQ(waitFailurePanel(), c.panel);
    const std::string label = c.panel.substr(0, c.panel.find('/'));
    // The refresh after the failure has its answer, and a progress report of the ended
    // transfer arrives: neither takes the panel away.
    ASSERT_TRUE(
        runUntil([&] { return service.requestsServed("/2/revisions/contact") > revisionsBefore; }));
    waitRefreshed();
    screen->setProgress(0.0f);
    runPendingWork();
    clock.advance(1.4);
    runPendingWork();
    std::shared_ptr<UIView> text = Driver::findViewWithText(label);
    ASSERT_TRUE(text) << "the failure panel went before its time";
    EXPECT_TRUE(Driver::findViewWithText("请检查网络连接"));
    EXPECT_EQ(screen->hud->labelText(), label);
    const CGRect onScreen = text->convertRectToView(text->bounds(), nullptr);
    const CGRect screenBounds = UIScreen::mainScreen()->bounds();
    EXPECT_GE(CGRectGetMinX(onScreen), 0);
    EXPECT_GE(CGRectGetMinY(onScreen), 0);
    EXPECT_LE(CGRectGetMaxX(onScreen), CGRectGetWidth(screenBounds));
    EXPECT_LE(CGRectGetMaxY(onScreen), CGRectGetHeight(screenBounds));
    // Then its 1.5 s run out, and the fade that ends it.
    EXPECT_TRUE(runUntil([&] {
      clock.advance(0.1);
      return !Driver::findViewWithText(label);
    }));
    service.clearFaults();
  }
}

// The device keeps every card it can; the user learns how many it could not take.
TEST_F(AddressBookScreenTest, RestoreTellsHowManyContactsWereLeftOut) {
  const std::string cards =
      "BEGIN:VCARD\r\nN:Ann;;;;;;;\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nN:Bad;;;;;;;\r\nNOTE:%00\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nN:Cy;;;;;;;\r\nEND:VCARD\r\n";
  saveDeviceContacts({contactRecord("Stranger", "1")});
  contacts->storeBackup("10001", Data(cards.begin(), cards.end()), "3");
  open();
  confirm(screen->restoreBtn);
  EXPECT_EQ(waitAlert(), "/通讯录恢复成功！\n有1个联系人无法存入本机，未能恢复");
  EXPECT_EQ(deviceContacts(), (std::vector<std::string>{"Ann|", "Cy|"}));
}

// 1,100 contacts with a 48 KB picture each make a backup of 70.5 MB, past every 64 MiB bound
// the way once had (the service's body limit, the file reader's, the store's): it uploads and
// restores whole.
TEST_F(AddressBookScreenTest, ALargeBackupUploadsAndRestoresWhole) {
  PatientRequests patient;
  std::vector<ABRecordRef> records;
  for (int i = 0; i < 1100; ++i) {
    Data picture(48 * 1024);
    for (std::size_t k = 0; k < picture.size(); ++k) {
      picture[k] = static_cast<std::uint8_t>((k * 31 + static_cast<std::size_t>(i)) & 0xFF);
    }
    records.push_back(contactRecord("P" + std::to_string(i), std::to_string(i), picture));
  }
  saveDeviceContacts(records);
  const std::vector<std::string> before = deviceContacts();
  open();
  screen->uploadTimeOutSeconds = kPatientRequestTimeOut;
  confirm(screen->saveBtn);
  EXPECT_EQ(waitAlert(), "/通讯录备份成功");
  ASSERT_TRUE(contacts->backupOf("10001"));
  EXPECT_GT(contacts->backupOf("10001")->body.size(), 70'000'000u);
  EXPECT_EQ(contacts->backupOf("10001")->extInfo, "1100");
  waitRefreshed();

  saveDeviceContacts({contactRecord("Stranger", "1")});
  confirm(screen->restoreBtn);
  EXPECT_EQ(waitAlert(), "/通讯录恢复成功！");
  EXPECT_EQ(deviceContacts(), before);
}

// The buttons come back only when both the local count and the server's state are in, in
// whichever order they arrive.
TEST_F(AddressBookScreenTest, ButtonsComeBackAfterBothHalvesInEitherOrder) {
  saveDeviceContacts({contactRecord("Ann", "13800000001")});
  contacts->storeBackup("10001", Data{'x'}, "1");
  open();
  const Value revision(Value::Array{
      Value{{"ext_info", Value(1)}, {"modified", Value("Sun, 13 Dec 2026 08:00:00 GMT")}}});
  for (bool serverFirst : {true, false}) {
    SCOPED_TRACE(serverFirst ? "server first" : "local first");
    screen->refresh();
    // The server's half is given by hand, so its moment is the test's.
    screen->getAddressBookCountEngine().cancel();
    EXPECT_FALSE(screen->saveBtn->enabled);
    EXPECT_FALSE(refreshEnabled());
    if (serverFirst) {
      screen->engineRequestDidSucceedWithResult(screen->getAddressBookCountEngine(), revision);
      EXPECT_FALSE(screen->saveBtn->enabled);
      EXPECT_FALSE(screen->restoreBtn->enabled);
      waitRefreshed();
    } else {
      ASSERT_TRUE(runUntil([&] { return !screen->saveIndicator->isAnimating(); }));
      runPendingWork();
      EXPECT_FALSE(screen->saveBtn->enabled);
      EXPECT_FALSE(refreshEnabled());
      screen->engineRequestDidSucceedWithResult(screen->getAddressBookCountEngine(), revision);
    }
    EXPECT_TRUE(screen->saveBtn->enabled);
    EXPECT_TRUE(screen->restoreBtn->enabled);
    EXPECT_TRUE(refreshEnabled());
    EXPECT_EQ(screen->serverLabel->text, "云端备份了1个联系人");
  }
}

// A backup past the size limit is refused before anything of it is read, and the panel says why
// as the backup's does (the file is made of one card repeated, streamed as it is sent).
TEST_F(AddressBookScreenTest, ABackupTooLargeToRestoreSaysSo) {
  saveDeviceContacts({contactRecord("Ann", "13800000001")});
  const std::vector<std::string> before = deviceContacts();
  contacts->storeBackup("10001", Data{'x'}, "1");
  open();
  static constexpr std::string_view kCard = "BEGIN:VCARD\r\nN:A;;;;;;;\r\nEND:VCARD\r\n";
  service.handle("GET", "/2/files/contact/", [&](const DevRequest&, DevResponse& response) {
    response.setStatus(302);
    response.setHeader("Location", service.httpsUrl("/contact/large"));
  });
  service.handle("GET", "/contact/large", [](const DevRequest&, DevResponse& response) {
    response.setStatus(200);
    response.setStreamedBody(
        AddressBookParser::kMaxFileSize + 1, [](std::uint64_t offset, std::span<std::uint8_t> out) {
          for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(kCard[(offset + i) % kCard.size()]);
          }
        });
  });
  confirm(screen->restoreBtn);
  // The download takes long on a busy machine: the wait lasts while its progress moves.
  ASSERT_TRUE(runUntilProgressing(
      [&] { return screen->hud && screen->hud->mode() == MBProgressHUDModeCustomView; },
      [&] { return transferProgress(); }));
  EXPECT_EQ(waitFailurePanel(), "操作失败/通讯录过大，无法恢复");
  EXPECT_EQ(deviceContacts(), before);
  ASSERT_TRUE(runUntil([&] { return contactFolderEmpty(); }, 20));
}

}  // namespace
}  // namespace lumra::test
