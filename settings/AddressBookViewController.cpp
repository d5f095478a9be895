/*
 * Runs the screen that backs the device's contacts up to the cloud and restores them. refresh
 * starts two halves together: a parser thread counting local contacts and an engine request for
 * the latest cloud revision. oneHalfRefreshed sets the buttons once both have answered. A
 * confirmed backup reads contacts on a worker thread, joins their cards, passes the text through a
 * private file and uploads it. A confirmed restore asks for the file's address, follows its https
 * redirect into a private file and has the parser replace the contacts. All progress lands in one
 * panel, and transfers_ lets the destructor cancel running requests.
 */
#include "settings/AddressBookViewController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/LumraRequest.h"
#include "core/LumraUtil.h"
#include "core/MBProgressHUDResult.h"
#include "core/Static.h"
#include "foundation/LumraEncode.h"
#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"

namespace lumra {

namespace {

// Folder under the documents path that holds both the backup file and the download file.
constexpr const char* kContactFolder = "contact";
constexpr const char* kFailed = "操作失败";
constexpr const char* kCheckNetwork = "请检查网络连接";

// Uses the same rounding as the parser's progress text, so both sources read alike: 0.555 gives
// "55.5%".
std::string contactsPercent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
  return text;
}

// The contacts folder, private to the user: the file in it holds the whole address book.
bool contactsMakeFolder() {
  // The folder is created first, then narrowed to 0700 so only the app's user can enter it. A
  // failure at either step fails the transfer.
  if (!Static::createDirectory(kContactFolder)) return false;
  return ::chmod((Static::documentsPath() + "/" + kContactFolder).c_str(), 0700) == 0;
}

// Errors are ignored, since removing a file that isn't there is the usual case.
void contactsRemove(const std::string& path) { ::unlink(path.c_str()); }

// Writes the whole file with mode 0600 from the start; false when any of it failed.
bool contactsWritePrivate(const std::string& path, const std::string& text) {
  // The file is unlinked first because open's mode applies only when it creates the file; an
  // existing file would keep its old permissions.
  contactsRemove(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes from the count written. An error or
  // a zero stops the loop, and the length check below reports it.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Empty text writes nothing and succeeds once close does; download relies on this to create an
  // empty private file.
  return ::close(fd) == 0 && written == text.size();
}

// Runs `call` on the main thread if the screen is still there.
void contactsOnMain(const std::weak_ptr<AddressBookViewController>& screen,
                    std::function<void(AddressBookViewController&)> call) {
  performOnMainThread(
      [screen, call = std::move(call)] {
        if (auto s = screen.lock()) call(*s);
      },
      false);
}

// 507 and 404 each have their own title; any other status, 302 included, gets the generic one.
std::string contactsStatusTitle(int status) {
  if (status == 507) return "Lumra空间不足，无法备份";
  if (status == 404) return "您还没有备份过通讯录";
  return "操作失败，请重试";
}

// Whether a card gave anything at all: a file whose cards all read empty (LF-only lines, a
// foreign dialect) is no backup of these contacts.
bool contactsCardHasContent(const Person& card) {
  // Parsed from a copy, so the card's own text stays as parseFromFile left it, ready for
  // savePeoples.
  Person person;
  person.vcardString = card.vcardString;
  person.pasrseVCardString();
  // Thirteen text fields count when non-empty. Creation and modification dates alone don't make a
  // card count.
  const std::optional<std::string>* texts[] = {&person.firstName,
                                               &person.lastName,
                                               &person.middleName,
                                               &person.prefix,
                                               &person.suffix,
                                               &person.nickname,
                                               &person.firstNamePhonetic,
                                               &person.lastNamePhonetic,
                                               &person.middleNamePhonetic,
                                               &person.organization,
                                               &person.jobTitle,
                                               &person.department,
                                               &person.note};
  for (const auto* text : texts) {
    if (*text && !(*text)->empty()) return true;
  }
  const Person::LabeledList* lists[] = {
      &person.emailArr,          &person.datesArr, &person.addrsArr,     &person.phonesArr,
      &person.instantMessageArr, &person.urlsArr,  &person.relatedNames, &person.profileArr};
  for (const auto* list : lists) {
    if (!list->empty()) return true;
  }
  return person.birthday.has_value() || person.image.has_value();
}

}  // namespace

// Requests the workers start, kept where the screen can cancel them when it goes.
struct AddressBookTransfers {
  // Guards both fields. gone, once set by cancelAll, is never cleared.
  std::mutex mutex;
  bool gone = false;
  std::vector<std::shared_ptr<ASIHTTPRequest>> running;

  // False when the screen has gone: the request must not start.
  bool add(const std::shared_ptr<ASIHTTPRequest>& request) {
    std::lock_guard lock(mutex);
    if (gone) return false;
    running.push_back(request);
    return true;
  }
  // Matched by address, because callbacks receive the request only by reference.
  void remove(const ASIHTTPRequest* request) {
    std::lock_guard lock(mutex);
    std::erase_if(running, [request](const auto& r) { return r.get() == request; });
  }
  void cancelAll() {
    std::vector<std::shared_ptr<ASIHTTPRequest>> requests;
    {
      std::lock_guard lock(mutex);
      gone = true;
      // The list is swapped out under the lock and cancelled outside it, so a worker calling
      // remove isn't held up while each cancel runs. Requests added after this are refused.
      requests.swap(running);
    }
    for (const auto& request : requests) request->clearDelegatesAndCancel();
  }
};

AddressBookViewController::AddressBookViewController()
    : engine_(std::make_unique<LumraEngine>()),
      transfers_(std::make_shared<AddressBookTransfers>()) {
  engine_->delegate = this;
}

// The engine's delegate is cleared before the cancel, so no callback reaches a screen being
// destroyed. cancelAll also stops workers that have not started their request yet.
AddressBookViewController::~AddressBookViewController() {
  engine_->delegate = nullptr;
  engine_->cancel();
  transfers_->cancelAll();
  // The panel and the alert may outlive the screen, so they stop pointing back at it.
  if (hud) hud->delegate = nullptr;
  if (question_) question_->delegate = nullptr;
}

// One path serves both as backup staging and as the downloaded file. Each use removes it once its
// contents are in memory.
std::string AddressBookViewController::backupPath() {
  return Static::documentsPath() + "/" + kContactFolder + "/lumra.contact.backup.vcf";
}

// The request writes here while downloading, next to the backup path.
std::string AddressBookViewController::downloadPath() { return backupPath() + ".download"; }

// Needs the screen to be owned by a shared_ptr. Workers and callbacks get only this weak pointer,
// so a screen that has gone is simply skipped.
std::weak_ptr<AddressBookViewController> AddressBookViewController::weakSelf() {
  return std::static_pointer_cast<AddressBookViewController>(shared_from_this());
}

// ---- Layout ----

void AddressBookViewController::viewDidLoad() {
  setTitle("备份通讯录");
  view()->setBackgroundColor(
      UIColor::colorWithRedGreenBlueAlpha(214.0 / 255, 219.0 / 255, 225.0 / 255, 1));
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "返回", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { back(); });
  refreshItem_ = UIBarButtonItem::itemWithTitle("刷新", UIBarButtonItemStyleBordered,
                                                [this](UIBarButtonItem&) { refresh(); });
  navigationItem()->rightBarButtonItem = refreshItem_;

  // The builders below make fixed-frame views. section wires one caption, box, count label and
  // spinner into the members it is given.
  auto caption = [this](const char* text, CGFloat y) {
    auto label = std::make_shared<UILabel>(CGRectMake(25, y, 280, 20));
    label->text = text;
    label->font = UIFont::systemFontOfSize(17);
    label->textColor = UIColor::colorWithRedGreenBlueAlpha(76.0 / 255, 86.0 / 255, 108.0 / 255, 1);
    label->shadowColor = UIColor::whiteColor();
    label->shadowOffset = {0, 1};
    label->setBackgroundColor(UIColor::clearColor());
    view()->addSubview(label);
  };
  auto box = [this](CGFloat y) {
    auto panel = std::make_shared<UIView>(CGRectMake(9.5, y, 301, 151));
    panel->setBackgroundColor(UIColor::whiteColor());
    panel->layer().cornerRadius = 7;
    view()->addSubview(panel);
    return panel;
  };
  auto countLabel = [](CGRect frame, CGFloat size, CGFloat grey) {
    auto label = std::make_shared<UILabel>(frame);
    label->font = UIFont::systemFontOfSize(size);
    label->textColor = UIColor::colorWithWhite(grey / 255, 1);
    label->textAlignment = UITextAlignmentCenter;
    label->setBackgroundColor(UIColor::clearColor());
    return label;
  };
  auto spinner = [] {
    auto indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
    indicator->setFrame(CGRectMake(30, 22.5, 30, 30));
    indicator->hidesWhenStopped = true;
    return indicator;
  };
  auto actionButton = [](const char* title, const char* background, const char* image, CGFloat y,
                         std::function<void()> action) {
    auto button = std::make_shared<UIButton>(CGRectMake(44.5, y, 231, 49));
    button->setTitle(std::string(title), UIControlStateNormal);
    if (auto picture = UIImage::imageNamed(background)) {
      button->setBackgroundImage(picture->stretchableImageWithLeftCapWidth(9, 0),
                                 UIControlStateNormal);
    }
    button->setImage(UIImage::imageNamed(image), UIControlStateNormal);
    button->addTarget(
        button.get(), [action = std::move(action)](UIControl&) { action(); },
        UIControlEventTouchUpInside);
    return button;
  };

  // A caption over a white box with a centred count and its spinner.
  auto section = [&](const char* text, CGFloat captionY, CGFloat boxY,
                     std::shared_ptr<UILabel>& count,
                     std::shared_ptr<UIActivityIndicatorView>& indicator) {
    caption(text, captionY);
    std::shared_ptr<UIView> panel = box(boxY);
    count = countLabel(CGRectMake(0, 22.5, 301, 30), 15, 74);
    panel->addSubview(count);
    indicator = spinner();
    panel->addSubview(indicator);
    return panel;
  };
  // The local section comes first: caption at 19, box at 43, button at 105. The cloud section
  // repeats the layout at 203, 230 and 301.
  section("本地联系人", 19, 43, localLabel, saveIndicator);
  saveBtn = actionButton("备份通讯录", "address_save.png", "address_save_img.png", 105,
                         [this] { saveAddressBookAsk(); });
  view()->addSubview(saveBtn);

  std::shared_ptr<UIView> serverBox =
      section("云端联系人备份", 203, 230, serverLabel, restoreIndicator);
  // The last-backup line sits inside the cloud box, just under its count label.
  lastSaveLabel = countLabel(CGRectMake(0, 29.5, 301, 40), 12, 138);
  lastSaveLabel->text = "上次备份时间：";
  serverBox->addSubview(lastSaveLabel);
  restoreBtn = actionButton("恢复通讯录", "address_restore.png", "address_restore_img.png", 301,
                            [this] { restoreAddressBookAsk(); });
  view()->addSubview(restoreBtn);

  // The first refresh fills both counts as soon as the view exists.
  refresh();
}

void AddressBookViewController::viewDidAppear(bool) {
  // The screen stays lit while a transfer runs.
  UIApplication::sharedApplication().idleTimerDisabled = true;
}

void AddressBookViewController::viewDidDisappear(bool) {
  UIApplication::sharedApplication().idleTimerDisabled = false;
}

bool AddressBookViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Idiom 0 allows only portrait; any other idiom rotates freely.
  return UIDevice::currentDevice().userInterfaceIdiom() != 0 ||
         orientation == UIInterfaceOrientationPortrait;
}

void AddressBookViewController::back() {
  if (UINavigationController* stack = navigationController())
    stack->popViewControllerAnimated(true);
}

// ---- Panels ----

UIView& AddressBookViewController::hudHost() {
  // When there is a navigation controller, its view hosts the panel so it covers the bar as well.
  if (UINavigationController* stack = navigationController()) return *stack->view();
  return *view();
}

void AddressBookViewController::showProgressPanel(const std::string& details) {
  // Any earlier panel goes first. transferRunning_ then lets progress reports write to this one.
  hideProgressPanel();
  transferRunning_ = true;
  hud = MBProgressHUDAddedTo(hudHost(), this, true);
  hud->setLabelText("0.0%");
  hud->setDetailsLabelText(details);
  hud->show(true);
}

void AddressBookViewController::hideProgressPanel() {
  transferRunning_ = false;
  MBProgressHUDHide(hud);
}

bool AddressBookViewController::showsProgress() const {
  // Both conditions must hold: a transfer is running, and the panel is still the progress one
  // rather than a result panel.
  return transferRunning_ && hud && hud->mode() != MBProgressHUDModeCustomView;
}

void AddressBookViewController::hideIdlePanel() {
  // A result panel stays for its own time, and a transfer's panel until the transfer ends.
  if (transferRunning_ || (hud && hud->mode() == MBProgressHUDModeCustomView)) return;
  hideProgressPanel();
}

void AddressBookViewController::showFailure(const std::string& label, const std::string& details) {
  // Ending the progress panel clears transferRunning_, so late reports from the failed transfer
  // can't overwrite the failure. The failure then shows for 1.5 seconds.
  hideProgressPanel();
  hud = MBProgressHUDAddedTo(hudHost(), this, false);
  MBProgressHUDShowImage(*hud, kMBProgressHUDFailureImage, true);
  MBProgressHUDShowFor(*hud, label, details, true, 1.5);
}

void AddressBookViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

void AddressBookViewController::setButtonsEnabled(bool save, bool restore) {
  saveBtn->enabled = save;
  restoreBtn->enabled = restore;
}

// ---- Refresh ----

void AddressBookViewController::refresh() {
  if (!saveBtn) return;  // the view is not loaded yet; viewDidLoad refreshes
  // The half counter restarts, so oneHalfRefreshed waits for both answers to this refresh.
  isFreshing_ = 0;
  saveIndicator->startAnimating();
  localLabel->text = "正在获取本地信息";
  // Both buttons and the refresh item stay off until oneHalfRefreshed has seen both halves.
  setButtonsEnabled(false, false);
  refreshItem_->enabled = false;
  getServerCount();

  // Two weak pointers to the same screen, one for each interface the worker uses: the parser's
  // delegate and the main-thread calls.
  std::weak_ptr<AddressBookParserDelegate> delegate = weakSelf();
  std::weak_ptr<AddressBookViewController> screen = weakSelf();
  NSThread::detachNewThread([delegate, screen] {
    // The parser lives on this thread only. On asking systems, it reports the count through the
    // delegate once access is answered.
    AddressBookParser parser;
    parser.delegate = delegate;
    const long count = parser.getPeopleCount();
    // A system that never asks answers the count itself; otherwise the parser sends it.
    if (!ABAddressBookHasRequestAccess()) {
      contactsOnMain(screen, [count](AddressBookViewController& s) {
        s.uploadLocalCount(std::to_string(count));
      });
    }
  });
}

void AddressBookViewController::getServerCount() {
  restoreIndicator->startAnimating();
  serverLabel->text = "正在获得备份信息";
  lastSaveLabel->text = "";
  // rev_limit 1 asks for only the latest revision, without the cache, so the count and date are
  // current.
  engine_->loadRequestWithApiNameParamsUseCacheHttpMethod(LumraApiRevisionsContact,
                                                          {{"rev_limit", "1"}}, false, "GET");
}

bool AddressBookViewController::uploadLocalCount(const std::string& count) {
  saveIndicator->stopAnimating();
  // A count that isn't a number reads as 0.
  localCount_ = std::strtol(count.c_str(), nullptr, 10);
  localLabel->text = "本地通讯录中有" + count + "个联系人";
  // The count was read from a store found damaged: told once, as other damaged files are.
  if (ABAddressBookTakeDamageNotice()) {
    Static::alertTitle(Static::kLocalDataDamagedTitle, "本地通讯录已损坏，部分联系人可能有误");
  }
  return true;
}

void AddressBookViewController::oneHalfRefreshed() {
  // Counts the answers: addressBookUpdate for the local side, the engine callbacks for the cloud
  // side. If local answers first, the counter reaches 1 and returns; the server answer makes it 2,
  // and the buttons are set.
  if (++isFreshing_ < 2) return;
  if (isNetEror_) {
    setButtonsEnabled(false, false);
  } else {
    // Backup needs only the network; restore also needs a cloud revision to exist.
    setButtonsEnabled(true, !hasNoRevision_);
  }
  refreshItem_->enabled = true;
  isFreshing_ = 0;
}

bool AddressBookViewController::addressBookUpdate() {
  // Buttons stay off until the cloud half has answered as well.
  setButtonsEnabled(false, false);
  oneHalfRefreshed();
  return true;
}

// Neither this nor the denied answer counts a half, so the buttons stay off until a later refresh
// completes; only the refresh item comes back.
bool AddressBookViewController::addressBookUnavailable() {
  Static::alertTitle("通讯录服务不可用", "您的设备不支持通讯录服务");
  setButtonsEnabled(false, false);
  refreshItem_->enabled = true;
  return true;
}

bool AddressBookViewController::addressBookDeniedAcess() {
  Static::alertTitle("通讯录服务不可用",
                     "为了保证备份通讯录能正常使用, 请在[设置]->[隐私]->[通讯录], 打开通讯录服务");
  // Shows a count of zero and stops the local spinner, since no contact can be read.
  uploadLocalCount("0");
  setButtonsEnabled(false, false);
  refreshItem_->enabled = true;
  return true;
}

void AddressBookViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                  const Value& result) {
  // Any success clears the network-error flag, whichever API answered. Only the revisions answer
  // changes the labels.
  hideIdlePanel();
  isNetEror_ = false;
  if (engine.apiName != LumraApiRevisionsContact) return;
  // An error dictionary. 404 means no backup exists, and that alone disables restore in later
  // oneHalfRefreshed calls.
  if (result.isDictionary() && result.dictionary()->find("error_code")) {
    restoreIndicator->stopAnimating();
    if (result["error_code"].int64Value() == 404) {
      serverLabel->text = "您还没有备份过通讯录";
      restoreBtn->enabled = false;
      hasNoRevision_ = true;
    } else {
      serverLabel->text = "无法获取备份信息，请重试";
    }
  } else if (result.isArray() && !result.array()->empty() && result[0].isDictionary() &&
             result[0].dictionary()->find("ext_info")) {
    // ext_info carries the card count the backup sent. modified is an RFC 1123 date, shown as
    // year/month/day and time.
    const Value& revision = result[0];
    restoreIndicator->stopAnimating();
    hasNoRevision_ = false;
    serverLabel->text = "云端备份了" + revision["ext_info"].stringValue() + "个联系人";
    // An unreadable date leaves the line as getServerCount emptied it.
    if (std::optional<Date> modified =
            ASIHTTPRequest::dateFromRFC1123String(revision["modified"].stringValue())) {
      NSDateFormatter formatter;
      formatter.setDateFormat("y/MM/d HH:mm:ss");
      lastSaveLabel->text = "上次备份时间：" + formatter.stringFromDate(*modified);
    }
  }
  oneHalfRefreshed();
}

void AddressBookViewController::engineRequestDidFailWithError(LumraEngine& engine,
                                                              const Error& error) {
  if (engine.apiName != LumraApiRevisionsContact) return;
  // Client errors and codes below 100 are treated as network trouble. A server error only stops
  // the spinner.
  if (error.code == LumraSDKErrorClient || error.code < 100) {
    restoreIndicator->stopAnimating();
    serverLabel->text = kCheckNetwork;
  } else if (error.code == LumraSDKErrorServer) {
    restoreIndicator->stopAnimating();
  }
  // Set so oneHalfRefreshed keeps both buttons off even when the local half succeeds.
  isNetEror_ = true;
  setButtonsEnabled(false, false);
  oneHalfRefreshed();
}

bool AddressBookViewController::engineAuthorizeExpired(LumraEngine& engine) {
  // An expired token is renewed by logging in; engineDidLogIn then asks for the count again.
  engine.logIn();
  return true;
}

void AddressBookViewController::engineDidLogIn(LumraEngine&) {
  hideIdlePanel();
  getServerCount();
}

// ---- Backup ----

void AddressBookViewController::saveAddressBookAsk() {
  CLog::logUsageEvent("more_contact_backup");
  ask("备份通讯录", "将本地联系人备份至云端，是否继续", kBackupAlertTag);
}

void AddressBookViewController::restoreAddressBookAsk() {
  CLog::logUsageEvent("more_contact_restore");
  ask("恢复通讯录", "将云端联系人恢复至本地，是否继续", kRestoreAlertTag);
}

void AddressBookViewController::ask(const std::string& title, const std::string& message,
                                    long tag) {
  // The previous alert's delegate is cleared, so its answer can't start a transfer. The tag tells
  // backup from restore when the answer comes.
  if (question_) question_->delegate = nullptr;
  question_ =
      std::make_shared<UIAlertView>(title, message, this, "否", std::vector<std::string>{"是"});
  question_->tag = tag;
  question_->show();
}

void AddressBookViewController::alertViewClickedButtonAtIndex(UIAlertView& alert, long index) {
  // Index 1 is the single other button; the cancel button, index 0, does nothing.
  if (index != 1) return;
  if (alert.tag == kBackupAlertTag) {
    showProgressPanel("正在备份，请保持网络通畅...");
    startBackup();
  } else if (alert.tag == kRestoreAlertTag) {
    showProgressPanel("正在恢复，请保持网络通畅...");
    restoreAddressBook();
  }
}

void AddressBookViewController::startBackup() {
  // Not restoring, so upload progress maps to 90–100%.
  isRestoring_ = false;
  const std::string token = AppDelegate::sharedAppDelegate().accessToken().value_or("");
  std::string base = Settings::value(kContactsUploadBaseSetting);
  // A base ending in "up" becomes "up/", so the path below joins onto it.
  if (!base.empty() && base.back() != '/') base += "/";
  // Copied out, because the worker thread doesn't read the screen's members.
  const TimeInterval timeOut = uploadTimeOutSeconds;
  std::weak_ptr<AddressBookViewController> screen = weakSelf();
  std::shared_ptr<AddressBookTransfers> transfers = transfers_;
  NSThread::detachNewThread([screen, transfers, token, base, timeOut] {
    AddressBookParser parser;
    parser.delegate = std::weak_ptr<AddressBookParserDelegate>(screen);
    // Refused or unavailable access has been told through the parser's delegate.
    if (!parser.getPeoples()) {
      contactsOnMain(screen, [](AddressBookViewController& s) { s.hideProgressPanel(); });
      return;
    }
    const std::size_t count = parser.allPeople.size();
    if (count == 0) {
      contactsOnMain(screen, [](AddressBookViewController& s) {
        s.hideProgressPanel();
        Static::alertTitle("", "本地通讯录中没有联系人");
      });
      return;
    }
    std::string cards;
    // Each contact becomes a card appended to cards, and then its card and picture are freed.
    // Progress covers 20–90%: with 10 contacts, i = 5 reports 0.55, shown as "55.0%".
    for (std::size_t i = 0; i < count; ++i) {
      Person& person = *parser.allPeople[i];
      person.vcardString.clear();
      person.to_vcardString();
      cards += person.vcardString;
      // Each contact is held once: as its card in the file's text.
      std::string().swap(person.vcardString);
      person.image.reset();
      const std::string progress =
          contactsPercent(static_cast<double>(i) * 0.7 / static_cast<double>(count) + 0.2);
      contactsOnMain(screen,
                     [progress](AddressBookViewController& s) { s.updateProgress(progress); });
    }
    // A backup the restore could not read back is no backup: the user is told instead.
    if (cards.size() > AddressBookParser::kMaxFileSize) {
      contactsOnMain(screen, [](AddressBookViewController& s) {
        s.showFailure(kFailed, "通讯录过大，无法备份");
      });
      return;
    }
    // The Person objects are no longer needed once every card is in cards.
    parser.allPeople.clear();
    const std::string path = backupPath();
    std::optional<Data> body;
    // The text passes through a 0700 folder and a 0600 file and is read back as the body. If any
    // step fails, body stays empty and the failure is shown.
    if (contactsMakeFolder() && contactsWritePrivate(path, cards)) {
      std::string().swap(cards);
      body = DataWithContentsOfFile(path);
    }
    // The body travels from memory: the file of the whole address book goes at once.
    contactsRemove(path);
    if (!body) {
      contactsOnMain(screen, [](AddressBookViewController& s) { s.showFailure(kFailed); });
      return;
    }
    // The count sent is the number of cards in the file.
    const std::string url = base +
                            "2/files_put/contact/?token=" + LumraEncode::URLEncodedString(token) +
                            "&ext_info=" + std::to_string(count);
    auto request = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(url));
    request->setRequestMethod("PUT");
    request->postBody = std::move(*body);
    request->tag = kUploadRequestTag;
    request->timeOutSeconds = timeOut;
    // The delegates are weak, so a screen that goes during the upload gets no callbacks.
    request->setDelegate(std::weak_ptr<ASIHTTPRequestDelegate>(screen));
    request->setUploadProgressDelegate(std::weak_ptr<ASIProgressDelegate>(screen));
    // Registered so the destructor can cancel it; if the screen has already gone, nothing is
    // uploaded. startSynchronous blocks this worker until the request ends.
    if (transfers->add(request)) {
      request->startSynchronous();
      transfers->remove(request.get());
    }
  });
}

// ---- Restore ----

void AddressBookViewController::restoreAddressBook() {
  // Restoring, so download progress maps to 0–10%, leaving the rest to the parser's deletes and
  // adds.
  isRestoring_ = true;
  // A stale file from an earlier transfer must never be what gets restored.
  contactsRemove(backupPath());
  contactsRemove(downloadPath());
  const std::string token = AppDelegate::sharedAppDelegate().accessToken().value_or("");
  auto request = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(
      LumraUtil::apiBaseURL() + "2/files/contact/?token=" + LumraEncode::URLEncodedString(token)));
  // This request's answer is a redirect to the file, handled in requestDidReceiveResponseHeaders.
  request->tag = kS3URLRequestTag;
  LumraRequest::applyDiskAPIOptions(*request);
  request->setDelegate(std::weak_ptr<ASIHTTPRequestDelegate>(weakSelf()));
  // Set when download starts, so requestFinished can tell a 302 that led somewhere from one that
  // didn't.
  downloadStarted_ = false;
  if (transfers_->add(request)) request->startAsynchronous();
}

void AddressBookViewController::download(const NSURL& url) {
  downloadStarted_ = true;
  std::weak_ptr<AddressBookViewController> screen = weakSelf();
  std::shared_ptr<AddressBookTransfers> transfers = transfers_;
  NSThread::detachNewThread([screen, transfers, url] {
    // An empty 0600 file is made first at the temporary path. A folder or file failure ends the
    // restore before any request is made.
    if (!contactsMakeFolder() || !contactsWritePrivate(downloadPath(), "")) {
      contactsOnMain(screen, [](AddressBookViewController& s) { s.showFailure(kFailed); });
      return;
    }
    auto request = ASIHTTPRequest::requestWithURL(url);
    request->tag = kDownloadRequestTag;
    // The empty private file is written over in place, so the contacts never sit in a file
    // others can read.
    request->setTemporaryFileDownloadPath(downloadPath());
    request->downloadDestinationPath = backupPath();
    // Redirects are not followed, so the download stays on the https address checked in
    // requestDidReceiveResponseHeaders.
    request->shouldRedirect = false;
    request->numberOfTimesToRetryOnTimeout = 3;
    request->setDelegate(std::weak_ptr<ASIHTTPRequestDelegate>(screen));
    request->setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate>(screen));
    // The request runs on this worker and is removed when done. If the screen has already gone,
    // there is no download and the empty file is removed.
    if (transfers->add(request)) {
      request->startSynchronous();
      transfers->remove(request.get());
    } else {
      contactsRemove(downloadPath());
    }
  });
}

void AddressBookViewController::restoreFromFile() {
  std::weak_ptr<AddressBookViewController> screen = weakSelf();
  NSThread::detachNewThread([screen] {
    AddressBookParser parser;
    parser.delegate = std::weak_ptr<AddressBookParserDelegate>(screen);
    // The cards are read before anything on the device changes; a file without a card leaves
    // the contacts as they are.
    const bool read = parser.parseFromFile(backupPath()) &&
                      std::any_of(parser.allPeople.begin(), parser.allPeople.end(),
                                  [](const auto& p) { return p && contactsCardHasContent(*p); });
    // The file is removed right after reading, whatever the outcome, because the cards are in
    // memory now. A card counts only if parsing it yields some content.
    contactsRemove(backupPath());
    // A backup too large to read is refused with its reason, as the backup side refuses one.
    if (parser.fileTooLarge) {
      contactsOnMain(screen, [](AddressBookViewController& s) {
        s.showFailure(kFailed, "通讯录过大，无法恢复");
      });
      return;
    }
    // savePeoples runs only after a good read. It fails when no card could be added or the save
    // failed, leaving the device as it was.
    if (!read || !parser.savePeoples()) {
      contactsOnMain(screen, [](AddressBookViewController& s) { s.showFailure(kFailed); });
      return;
    }
    const std::size_t leftOut = parser.leftOut;
    contactsOnMain(screen, [leftOut](AddressBookViewController& s) { s.restoreSucceed(leftOut); });
  });
}

void AddressBookViewController::restoreSucceed(std::size_t leftOut) {
  CLog::logUsageEvent("more_contact_restore_success");
  hideProgressPanel();
  std::string message = "通讯录恢复成功！";
  // The user learns of every card the device would not take.
  if (leftOut > 0) message += "\n有" + std::to_string(leftOut) + "个联系人无法存入本机，未能恢复";
  Static::alertTitle("", message);
  // Refreshed so both counts show the restored state.
  refresh();
}

// ---- Requests ----

bool AddressBookViewController::respondsToSelector(ASISelector selector) const {
  // Only these four callbacks are answered.
  switch (selector) {
    case ASISelector::requestDidReceiveResponseHeaders:
    case ASISelector::requestFinished:
    case ASISelector::requestFailed:
    case ASISelector::setProgress:
      return true;
    default:
      return false;
  }
}

void AddressBookViewController::requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                                                 const HTTPHeaders& headers) {
  // Only the file-address request's 302 starts a download; every other response is left to
  // requestFinished.
  if (request.tag != kS3URLRequestTag || request.responseStatusCode() != 302) return;
  std::optional<std::string> location = headers.value("Location");
  std::optional<NSURL> target = location ? NSURL::URLWithString(*location) : std::nullopt;
  // The file replaces every contact of the device: it comes only over a checked connection.
  if (!target || target->scheme() != "https") return;
  download(*target);
}

void AddressBookViewController::requestFinished(ASIHTTPRequest& request) {
  const int status = request.responseStatusCode();
  // The file-address request ends here, so it leaves the running list. The upload and download
  // workers remove their own requests.
  if (request.tag == kS3URLRequestTag) transfers_->remove(&request);
  if (request.tag == kS3URLRequestTag && status == 302) {
    // A redirect without a usable address leads nowhere: say so rather than wait forever.
    if (!downloadStarted_) {
      hideProgressPanel();
      Static::alertTitle(contactsStatusTitle(status), "");
    }
    return;
  }
  if (request.tag == kDownloadRequestTag) {
    // The temporary file is removed in every case. A 200 with the file in place goes on to the
    // restore.
    contactsRemove(downloadPath());
    if (status == 200 && NSFileManager::defaultManager().fileExistsAtPath(backupPath())) {
      restoreFromFile();
      return;
    }
    // Any other outcome leaves no backup file. A 200 without a file is a failure; any other status
    // falls through to its title.
    contactsRemove(backupPath());
    if (status == 200) {
      showFailure(kFailed);
      return;
    }
  }
  if (status == 200) {
    // A 200 instead of a redirect carries no address, so the panel is just closed.
    if (request.tag == kS3URLRequestTag) {
      hideProgressPanel();
    } else if (request.tag == kUploadRequestTag) {
      CLog::logUsageEvent("more_contact_backup_success");
      hideProgressPanel();
      Static::alertTitle("", "通讯录备份成功");
      refresh();
    }
    return;
  }
  // An upload answered with 507 shows the storage title; a file request answered with 404 shows
  // the no-backup title.
  hideProgressPanel();
  Static::alertTitle(contactsStatusTitle(status), "");
}

void AddressBookViewController::requestFailed(ASIHTTPRequest& request) {
  // Removed from the list as in requestFinished, and a failed download leaves neither file behind.
  if (request.tag == kS3URLRequestTag) transfers_->remove(&request);
  if (request.tag == kDownloadRequestTag) {
    contactsRemove(downloadPath());
    contactsRemove(backupPath());
  }
  // A missing error object counts as code 0 and gets the generic failure.
  const std::shared_ptr<const Error> error = request.error();
  const long code = error ? error->code : 0;
  if (code == ASIConnectionFailureErrorType) {
    showFailure(kFailed, kCheckNetwork);
  } else if (code == ASIRequestTimedOutErrorType) {
    showFailure("操作失败，网络超时", kCheckNetwork);
  } else if (code == ASIRequestCancelledErrorType) {
    // A cancelled request only closes the panel, with no failure shown.
    hideProgressPanel();
  } else {
    // A refused certificate, a bad address and the like: still a failure the user must see.
    showFailure(kFailed);
  }
  // Every failure refreshes both counts, and the buttons follow the new answers.
  refresh();
}

void AddressBookViewController::setProgress(float fraction) {
  // A restore's download maps to 0–10% (0.5 gives "5.0%"); a backup's upload maps to 90–100% (0.5
  // gives "95.0%").
  const double percent = isRestoring_ ? fraction * 0.1 : fraction * 0.1 + 0.9;
  updateProgress(contactsPercent(percent));
}

bool AddressBookViewController::updateProgress(const std::string& text) {
  // A report that comes after its transfer ended never rewrites what the panel says now.
  if (showsProgress()) hud->setLabelText(text);
  return true;
}

}  // namespace lumra
