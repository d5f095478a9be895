#include "core/AppDelegate.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/BackgroundViewController.h"
#include "core/CLog.h"
#include "core/CLogReport.h"
#include "core/DetailViewController.h"
#include "core/EngineTaskInfoRequester.h"
#include "core/LockerScreen.h"
#include "core/LoginViewController.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraRequest.h"
#include "core/MainViewController.h"
#include "core/PushFileScreen.h"
#include "core/PushUtil.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "core/YaxoMurmo/YaxoMurmo.h"
#include "logging/CompressingLogFileManager.h"
#include "logging/DDFileLogger.h"
#include "logging/DDLog.h"
#include "logging/LumraLogFormatter.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSCalendar.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Security/KeychainStore.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILocalNotification.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {
namespace {

// The file logger: 1 MiB files, rolled every four hours, the last five kept.
constexpr std::uint64_t kLogFileSize = 1'048'576;
constexpr double kLogRollingFrequency = 14'400;
constexpr unsigned kLogFilesKept = 5;

constexpr const char* kOwnScheme = "yaxolumra";
constexpr const char* kRecvFileAction = "recv_file";
// The upload tab of the shell.
constexpr std::size_t kUploadTab = 2;
// Told to whoever hands a file over while nobody is signed in: it waits in the inbox.
constexpr const char* kUploadAfterSignInText = "请先登录，登录后将自动上传此文件";

// The weekly reminder: today's date, time and weekday are read to place it.
constexpr unsigned kAlarmUnits = NSYearCalendarUnit | NSMonthCalendarUnit | NSDayCalendarUnit |
                                 NSHourCalendarUnit | NSMinuteCalendarUnit | NSSecondCalendarUnit |
                                 NSWeekdayCalendarUnit;
constexpr const char* kAlarmText = "闲暇时打开Lumra，传传照片，看看文件，突然觉得这才叫生活！";
constexpr const char* kAlarmAction = "显示";

// The welcome fade: the launch image grows past the window as it fades out.
constexpr TimeInterval kWelcomeFadeDuration = 2.0;
constexpr CGRect kWelcomeEndFrame = CGRectMake(-60, -85, 440, 635);

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<AppDelegate>& sharedSlot() {
  static std::unique_ptr<AppDelegate> slot;
  return slot;
}

// The code point starting at text[i] and its length in bytes; {0, 0} for a broken sequence.
std::pair<char32_t, std::size_t> codePointAt(const std::string& text, std::size_t i) {
  auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
  if (i + length > text.size()) return {0, 0};
  char32_t c = length == 1   ? lead
               : length == 2 ? lead & 0x1F
               : length == 3 ? lead & 0x0F
                             : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  return {c, length};
}

// White space and line ends as the platform's trimming set has them.
bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = codePointAt(text, begin);
    if (length == 0 || !isWhitespaceOrNewline(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, length] = codePointAt(text, start);
    if (length != end - start || !isWhitespaceOrNewline(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// What a notification payload opens: the first action, of act 1 or 2, with a non-empty file id.
struct PushFile {
  std::string fid;
  int act = 0;
  std::optional<std::string> sender;
};

// The sender named in a friend's recommendation: from the first "@" up to the next space.
std::optional<std::string> senderOfPayload(const Value::Dictionary& payload) {
  const Value* aps = payload.find("aps");
  if (!aps || !aps->isDictionary()) return std::nullopt;
  const Value& alert = (*aps)["alert"];
  if (!alert.isDictionary()) return std::nullopt;
  const std::string* body = alert["body"].string();
  if (!body) return std::nullopt;
  std::size_t at = body->find('@');
  if (at == std::string::npos) return std::nullopt;
  std::size_t space = body->find(' ', at);
  if (space == std::string::npos) return std::nullopt;
  std::string sender = body->substr(at, space - at);
  if (sender.empty() || sender == "@") return std::nullopt;
  return sender;
}

// The first action of a payload, when its act is one that opens a pushed file (1 or 2, given in
// `act`); nullptr otherwise.
const Value* pushFileAction(const Value::Dictionary& payload, int* act = nullptr) {
  const Value* acts = payload.find("_acts");
  if (!acts || !acts->isArray() || acts->array()->empty()) return nullptr;
  const Value& action = (*acts)[0];
  if (!action.isDictionary()) return nullptr;
  const Value& number = action["act"];
  if (!number.isInteger()) return nullptr;
  for (int known : {PushFileScreen::kActWeekly, PushFileScreen::kActFriend}) {
    if (number.isUnsigned() ? number.uint64Value() == static_cast<std::uint64_t>(known)
                            : number.int64Value() == known) {
      if (act) *act = known;
      return &action;
    }
  }
  return nullptr;
}

std::optional<PushFile> pushFileOfPayload(const Value::Dictionary& payload) {
  PushFile file;
  const Value* action = pushFileAction(payload, &file.act);
  if (!action) return std::nullopt;
  // The file id must be text: the screen would ask for a file of another kind without a file
  // id, since only text parameters are sent.
  const Value& data = (*action)["data"];
  if (!data.isArray() || data.array()->empty()) return std::nullopt;
  const std::string* fid = data[0].string();
  if (!fid || fid->empty()) return std::nullopt;
  file.fid = *fid;
  if (file.act == PushFileScreen::kActFriend) file.sender = senderOfPayload(payload);
  return file;
}

// An alert when a damaged keychain store was set aside, which signed the user out. Told once:
// the notice stays until the alert has been on the screen and gone, across kills.
void tellOfDamagedKeychain() {
  if (KeychainStore::hasDamagedStoreNotice()) {
    Static::alertTitleUntilDismissed(Static::kLocalDataDamagedTitle, "登录信息已损坏，请重新登录",
                                     [] { KeychainStore::clearDamagedStoreNotice(); });
  }
}

}  // namespace

AppDelegate& AppDelegate::sharedAppDelegate() {
  std::lock_guard lock(sharedMutex());
  std::unique_ptr<AppDelegate>& slot = sharedSlot();
  if (!slot) slot.reset(new AppDelegate());
  return *slot;
}

void AppDelegate::resetSharedAppDelegateForTesting() {
  AppDelegate* current = nullptr;
  {
    std::lock_guard lock(sharedMutex());
    current = sharedSlot().get();
  }
  if (current) {
    // Report uploads read the account through sharedAppDelegate(), so they finish first, and
    // without the lock.
    dispatch_group_wait(current->backgroundWork_, DISPATCH_TIME_FOREVER);
    UIApplication& application = UIApplication::sharedApplication();
    if (application.delegate == current) application.delegate = nullptr;
    if (current->fileLogger_) DDLog::removeLogger(current->fileLogger_);
    if (current->logReport_ && CLogReport::sharedLogReport() == current->logReport_) {
      CLogReport::setSharedLogReport(nullptr);
    }
  }
  std::lock_guard lock(sharedMutex());
  sharedSlot().reset();
}

AppDelegate::~AppDelegate() = default;

AppDelegate::Account AppDelegate::account() const {
  std::lock_guard lock(accountMutex_);
  return account_;
}

void AppDelegate::setAccount(Account account) {
  std::lock_guard lock(accountMutex_);
  account_ = std::move(account);
}

std::optional<std::string> AppDelegate::userID() const { return get(&Account::userID); }
void AppDelegate::setUserID(std::optional<std::string> v) { set(&Account::userID, std::move(v)); }

std::optional<std::string> AppDelegate::accessToken() const { return get(&Account::accessToken); }
void AppDelegate::setAccessToken(std::optional<std::string> v) {
  set(&Account::accessToken, std::move(v));
}

std::optional<std::string> AppDelegate::username() const { return get(&Account::username); }
void AppDelegate::setUsername(std::optional<std::string> v) {
  set(&Account::username, std::move(v));
}

std::optional<std::string> AppDelegate::password() const { return get(&Account::password); }
void AppDelegate::setPassword(std::optional<std::string> v) {
  set(&Account::password, std::move(v));
}

std::optional<std::string> AppDelegate::murmoUserID() const { return get(&Account::murmoUserID); }
void AppDelegate::setMurmoUserID(std::optional<std::string> v) {
  set(&Account::murmoUserID, std::move(v));
}

std::optional<std::string> AppDelegate::murmoToken() const { return get(&Account::murmoToken); }
void AppDelegate::setMurmoToken(std::optional<std::string> v) {
  set(&Account::murmoToken, std::move(v));
}

std::optional<Date> AppDelegate::murmoTokenExpirationDate() const {
  return get(&Account::murmoTokenExpirationDate);
}
void AppDelegate::setMurmoTokenExpirationDate(std::optional<Date> v) {
  set(&Account::murmoTokenExpirationDate, std::move(v));
}

std::optional<std::string> AppDelegate::refreshMurmoToken() const {
  return get(&Account::refreshMurmoToken);
}
void AppDelegate::setRefreshMurmoToken(std::optional<std::string> v) {
  set(&Account::refreshMurmoToken, std::move(v));
}

// ---- Shell ----

bool AppDelegate::isPad() const { return UIDeviceIsPad(); }

std::shared_ptr<UIViewController> AppDelegate::rootController() const {
  if (isPad()) return splitViewController;
  return navigationController;
}

void AppDelegate::dismissMasterPopover() const {
  if (detailViewController && detailViewController->masterPopoverController) {
    detailViewController->masterPopoverController->dismissPopoverAnimated(false);
  }
}

void AppDelegate::clearDetailPane() const {
  if (detailViewController) detailViewController->setChildViewController(nullptr);
}

void AppDelegate::setReaderPopover(std::shared_ptr<UIPopoverController> popover) {
  if (readerPopover_ && readerPopover_ != popover) readerPopover_->dismissPopoverAnimated(false);
  readerPopover_ = std::move(popover);
}

// ---- Life cycle ----

void AppDelegate::setUpLogging() {
  // The level (errors, warnings and information) is the build's appLogLevel.
  std::shared_ptr<CompressingLogFileManager> manager = CompressingLogFileManager::create();
  manager->setMaximumNumberOfLogFiles(kLogFilesKept);
  fileLogger_ = std::make_shared<DDFileLogger>(manager);
  fileLogger_->setLogFormatter(std::make_shared<LumraLogFormatter>());
  fileLogger_->setMaximumFileSize(kLogFileSize);
  fileLogger_->setRollingFrequency(kLogRollingFrequency);
  DDLog::addLogger(fileLogger_);

  logReport_ = std::make_shared<CLogReport>(manager->logsDirectory());
  CLogReport::setSharedLogReport(logReport_);
}

void AppDelegate::fillShellServices() {
  ShellServices& services = ShellServices::shared();
  services.navigationController = navigationController;
  services.splitViewController = splitViewController;
  services.detailViewController = detailViewController;
  services.isLoggedIn = [] {
    AppDelegate& delegate = sharedAppDelegate();
    return delegate.globalEngine && delegate.globalEngine->isLoggedIn();
  };
  services.setHasPasscode = [] { sharedAppDelegate().hasPasscode = true; };
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                           const Value::Dictionary& launchOptions) {
  setUpLogging();
  ShellServices& services = ShellServices::shared();
  // Usage events go to the file log unless the slot was given another recorder.
  if (!services.recordUsageEvent) {
    services.recordUsageEvent = [](const std::string& name) { CLog::logUsageEvent(name); };
  }
  // The shell asks for its task and banner information on an engine of its own, unless the slot
  // was given another requester.
  if (!services.makeTaskInfoRequester) {
    services.makeTaskInfoRequester = [](MainViewController& shell) {
      return std::make_unique<EngineTaskInfoRequester>(shell);
    };
  }
  services.usageEvent("app_launched");
  if (services.startWithAppkey) services.startWithAppkey(Settings::value(kAnalyticsAppKeySetting));

  application.applicationIconBadgeNumber = 0;
  application.setStatusBarStyle(UIStatusBarStyleBlackOpaque);
  UIScreen* screen = UIScreen::mainScreen();
  window = std::make_shared<UIWindow>(screen ? screen->bounds() : CGRectZero);

  // What writes cut short by a kill left beside the keychain and global.plist goes before
  // anything reads them.
  KeychainStore::removeLeftovers();
  Static::removeGlobalPlistLeftovers();
  globalEngine = std::make_unique<LumraEngine>();
  readerPopoverContentArray.clear();

  mainViewController = std::make_shared<MainViewController>();
  navigationController = std::make_shared<UINavigationController>(mainViewController);
  navigationController->setNavigationBarHidden(true, false);
  if (isPad()) {
    detailViewController = std::make_shared<DetailViewController>();
    detailNavigationController = std::make_shared<UINavigationController>(detailViewController);
    mainViewController->detailViewController = detailViewController;
    splitViewController = std::make_shared<UISplitViewController>();
    splitViewController->delegate = detailViewController.get();
    splitViewController->presentsWithGesture = false;
  }
  // The shell's and the detail pane's views read these slots as they load.
  fillShellServices();
  if (isPad()) {
    splitViewController->setViewControllers({navigationController, detailNavigationController});
    window->setRootViewController(splitViewController);
  } else {
    window->setRootViewController(navigationController);
  }
  window->makeKeyAndVisible();
  verifyPassed = true;

  const Value* launchPush = launchOptions.find(UIApplicationLaunchOptionsRemoteNotificationKey);
  const Value::Dictionary* payload = launchPush ? launchPush->dictionary() : nullptr;
  if (globalEngine->isLoggedIn()) {
    if (services.startUploads) services.startUploads();
  } else if (!payload || !pushFileAction(*payload)) {
    // Only the act is looked at here: what the push handler then refuses opens nothing.
    presentLoginViewController();
  }
  if (payload) handlePushMessage(*payload);
  if (globalEngine->isLoggedIn() && Static::openPasscode()) passcodeLock();
  tellOfDamagedKeychain();
  return true;
}

void AppDelegate::applicationDidBecomeActive(UIApplication& application) {
  application.registerForRemoteNotificationTypes(UIRemoteNotificationTypeBadge |
                                                 UIRemoteNotificationTypeSound |
                                                 UIRemoteNotificationTypeAlert);
  application.applicationIconBadgeNumber = 0;
  std::optional<std::string> murmoUser = murmoUserID();
  if (murmoUser && !murmoUser->empty()) {
    PushUtil::getInstance().switchUserWithUid1(murmoUser, std::nullopt);
  }
  ShellServices& services = ShellServices::shared();
  if (services.pressHomeButton) services.pressHomeButton();
  application.setStatusBarHidden(false, false);
  clearAlarm();
  dispatch_group_async(backgroundWork_,
                       dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                       [] { LumraReport::uploadReport(); });
  if (std::shared_ptr<CLogReport> report = CLogReport::sharedLogReport()) report->fire();
  if (isMurmoSSOLogin) {
    // The microblog's call-back drives this sign-in.
    isMurmoSSOLogin = false;
  } else if (globalEngine) {
    globalEngine->logIn();
    if (globalEngine->isLoggedIn() && mainViewController) mainViewController->loadTaskInfo();
  }
  isActive = true;
  takeInboxFiles();
  tellOfDamagedKeychain();
}

void AppDelegate::takeInboxFiles(const std::optional<std::string>& taken) {
  ShellServices& services = ShellServices::shared();
  if (!globalEngine || !globalEngine->isLoggedIn() || !verifyPassed ||
      !services.uploadFromExternalAppWithURL) {
    return;
  }
  // A file still in the inbox was handed over but never added (the disk was full, say): it is
  // handed to the uploads again, in name order.
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(Static::documentsPath() + "/Inbox", ec)) {
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::optional<NSURL> file = NSURL::fileURLWithPath(Static::documentsPath() + "/Inbox/" + name);
    if (!file || !isInboxFile(*file)) continue;
    if (taken && std::filesystem::equivalent(*taken, file->path().value_or(""), ec)) continue;
    services.uploadFromExternalAppWithURL(file->absoluteString(), 0,
                                          Static::taskOfClearDirsCache({"0"}));
  }
}

void AppDelegate::applicationWillResignActive(UIApplication&) { isActive = false; }

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                              const Data& token) {
  std::string hex = LowerHex(token);
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  if (defaults->stringForKey(kPushDeviceTokenDefaultsKey) == hex) return;
  defaults->setObject(Value(hex), kPushDeviceTokenDefaultsKey);
  defaults->synchronize();
  if (mainViewController) mainViewController->loadTaskInfo();
  PushUtil::getInstance().switchUserWithUid1(murmoUserID(), std::nullopt);
}

void AppDelegate::applicationDidReceiveRemoteNotification(UIApplication& application,
                                                          const Value::Dictionary& payload) {
  application.applicationIconBadgeNumber = 0;
  // Only a notification the user opened is acted on; one arriving in use is not shown.
  if (!isActive) handlePushMessage(payload);
}

// ---- URLs ----

std::map<std::string, std::string> AppDelegate::parseQueryString(const std::string& query) {
  std::map<std::string, std::string> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string piece = query.substr(start, end - start);
    start = end + 1;
    std::size_t equals = piece.find('=');
    if (equals == std::string::npos || piece.find('=', equals + 1) != std::string::npos) continue;
    std::string value = piece.substr(equals + 1);
    for (char& c : value) {
      if (c == '+') c = ' ';
    }
    std::optional<std::string> decoded =
        StringByReplacingPercentEscapesUsingEncoding(value, NSUTF8StringEncoding);
    if (!decoded) continue;
    pairs[piece.substr(0, equals)] = trimmed(*decoded);
  }
  return pairs;
}

bool AppDelegate::isInboxFile(const NSURL& url) {
  if (!url.isFileURL()) return false;
  std::optional<std::string> path = url.path();
  if (!path || path->find('\0') != std::string::npos) return false;
  // Resolved, so that neither ".." nor a link inside the inbox leads out of it.
  std::string inbox = Static::documentsPath() + "/Inbox";
  char resolvedInbox[PATH_MAX];
  char resolvedFile[PATH_MAX];
  if (!realpath(inbox.c_str(), resolvedInbox) || !realpath(path->c_str(), resolvedFile)) {
    return false;
  }
  std::string file = resolvedFile;
  return file != resolvedInbox && PathStaysInside(resolvedInbox, file);
}

bool AppDelegate::openOwnLink(const NSURL& url) {
  std::map<std::string, std::string> pairs = parseQueryString(url.query().value_or(""));
  // A link without pairs is refused rather than taken as a handed-over file.
  if (pairs.empty()) return false;
  if (ASCIILowercase(pairs["action"]) != kRecvFileAction) return false;
  const std::string& fid = pairs["fid"];
  if (fid.empty()) return false;
  std::optional<std::string> sender;
  if (!pairs["sender"].empty()) sender = "@" + pairs["sender"];
  pushThePushFileViewController(
      ShellServices::shared().pushFileViewController(fid, PushFileScreen::kActFriend, sender),
      PushFileScreen::kSourceLink);
  return true;
}

bool AppDelegate::applicationOpenURLSourceApplicationAnnotation(UIApplication&, const NSURL& url,
                                                                const std::string&, const Value&) {
  std::string scheme = ASCIILowercase(url.scheme().value_or(""));
  if (scheme == kOwnScheme && url.host() == ASCIILowercase(Settings::value(kAppLinkHostSetting))) {
    return openOwnLink(url);
  }
  if (scheme == ASCIILowercase(std::string("yaxomurmosso.") + Settings::value(kYaxoMurmoAppKey))) {
    std::shared_ptr<YaxoMurmo> murmo = LumraEngine::sharedYaxoMurmo();
    // Only a call-back the client acts on may skip the next automatic sign-in.
    if (murmo && murmo->awaitsOpenURL(url)) isMurmoSSOLogin = true;
    if (murmo) murmo->handleOpenURL(url);
    return true;
  }
  // Another app's file is taken only from the inbox the system hands files over in.
  if (!globalEngine || !isInboxFile(url)) return false;
  if (!globalEngine->isLoggedIn()) {
    // The file stays in the inbox, which the next sign-in empties into the uploads.
    Static::alertTitle("", kUploadAfterSignInText);
    return true;
  }
  this->url = url;
  if (verifyPassed) openURLFromOut();
  return true;
}

void AppDelegate::openURLFromOut() {
  if (!url || !url->isFileURL()) return;
  clearAVASPresentedViews();
  if (navigationController) navigationController->popToRootViewControllerAnimated(true);
  if (isPad()) clearDetailPane();
  if (mainViewController) mainViewController->setSelectedIndex(kUploadTab);
  ShellServices& services = ShellServices::shared();
  if (services.uploadFromExternalAppWithURL) {
    services.uploadFromExternalAppWithURL(url->absoluteString(), 0,
                                          Static::taskOfClearDirsCache({"0"}));
  }
  url.reset();
  if (isLocked) passcodeLock();
}

void AppDelegate::lockerVerifyPassed(UIViewController&) {
  // Past the lock: the file handed over meanwhile, then what else waits in the inbox (the
  // activation could not take it while locked).
  verifyPassed = true;
  std::optional<std::string> handedOver = url ? url->path() : std::nullopt;
  if (url) openURLFromOut();
  takeInboxFiles(handedOver);
}

// ---- Sign-in screen, lock, clearing ----

void AppDelegate::presentLoginViewController() {
  ShellServices& services = ShellServices::shared();
  if (services.stopUploads) services.stopUploads();
  if (services.clearFolderSelectionViewControllers) services.clearFolderSelectionViewControllers();
  if (mainViewController) mainViewController->emptyControllers();
  if (isPad()) clearDetailPane();
  isLocked = false;
  auto login = std::make_shared<UINavigationController>(std::make_shared<LoginViewController>());
  Static::customizeNavigationController(*login);
  UIViewController* presenter = isPad() ? static_cast<UIViewController*>(splitViewController.get())
                                        : navigationController.get();
  if (isPad()) dismissMasterPopover();
  if (!presenter) return;
  // A sheet still up (a composer, a picker, with its panel) would refuse the sign-in screen and
  // stay over emptied tabs: it goes first.
  if (std::shared_ptr<UIViewController> up = presenter->presentedViewController()) {
    // A second failure while the sign-in screen shows leaves the person's typing alone.
    auto stack = std::dynamic_pointer_cast<UINavigationController>(up);
    if (stack && !stack->viewControllers().empty() &&
        dynamic_cast<LoginViewController*>(stack->viewControllers().front().get())) {
      return;
    }
    presenter->dismissViewControllerAnimated(false);
  }
  presenter->presentViewController(login, true);
}

void AppDelegate::passcodeLock() {
  // Without a passcode screen nothing could lift the cover: no lock is raised.
  if (!ShellServices::shared().hasLockerViewController(isPad())) return;
  showBackground();
  std::shared_ptr<UIViewController> root = rootController();
  if (!root) return;
  if (std::shared_ptr<UIViewController> presented = root->presentedViewController()) {
    presentPasscodeViewController(*presented);
  }
}

void AppDelegate::showBackground() {
  auto cover =
      std::make_shared<UINavigationController>(std::make_shared<BackgroundViewController>());
  cover->setNavigationBarHidden(true, false);
  if (std::shared_ptr<UIViewController> root = rootController()) {
    root->presentViewController(cover, false);
  }
}

void AppDelegate::presentPasscodeViewController(UIViewController& presenter) {
  if (!Static::openPasscode()) {
    hasPasscode = false;
    return;
  }
  hasPasscode = true;
  const bool pad = isPad();
  std::shared_ptr<UIViewController> locker =
      ShellServices::shared().lockerViewController(pad, LockerStyleUnlock, this);
  if (!locker) return;
  verifyPassed = false;
  isLocked = true;
  auto sheet = std::make_shared<UINavigationController>(locker);
  if (!pad) {
    presenter.presentViewController(sheet, true);
    return;
  }
  sheet->modalPresentationStyle = UIModalPresentationFormSheet;
  sheet->modalTransitionStyle = UIModalTransitionStyleCoverVertical;
  presenter.presentViewController(sheet, true);
  dismissMasterPopover();
  // The sheet keeps the phone's size, centred on the presenter. A presenter still laid out
  // upright under a landscape status bar gives its centre in portrait coordinates, so it is
  // turned; one already laid out for the turned screen gives it as it stands. The headless
  // sheet is its own container.
  CGPoint centre = presenter.view()->center();
  const CGSize laidOut = presenter.view()->bounds().size;
  UIInterfaceOrientation o = UIApplication::sharedApplication().statusBarOrientation();
  if (o != UIInterfaceOrientationPortrait && o != UIInterfaceOrientationPortraitUpsideDown &&
      laidOut.width < laidOut.height) {
    std::swap(centre.x, centre.y);
  }
  sheet->view()->setFrame(CGRectMake(0, 0, 320, 480));
  sheet->view()->setCenter(centre);
}

bool AppDelegate::isPasscodeLoginShowed() const {
  std::shared_ptr<UIViewController> root = rootController();
  std::shared_ptr<UIViewController> top = root ? root->presentedViewController() : nullptr;
  if (!top) return false;
  while (std::shared_ptr<UIViewController> next = top->presentedViewController()) top = next;
  if (auto stack = std::dynamic_pointer_cast<UINavigationController>(top)) {
    top = stack->topViewController();
  }
  auto* locker = dynamic_cast<LockerScreen*>(top.get());
  return locker && locker->style() == LockerStyleUnlock;
}

void AppDelegate::checkViews(UIView& view) {
  for (const std::shared_ptr<UIView>& subview : view.subviews()) {
    if (auto alert = std::dynamic_pointer_cast<UIAlertView>(subview)) {
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    } else if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(subview)) {
      sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    } else {
      checkViews(*subview);
    }
  }
}

void AppDelegate::clearAVASPresentedViews() {
  for (const std::shared_ptr<UIWindow>& shown : UIWindow::windows()) checkViews(*shown);
  // The headless system shows alerts and action sheets in a layer of their own, the part of
  // the screen their windows are on the device.
  for (const std::shared_ptr<UIAlertView>& alert : UIAlertView::visibleAlertViews()) {
    alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
  }
  for (const std::shared_ptr<UIActionSheet>& sheet : UIActionSheet::visibleActionSheets()) {
    sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
  }
  closeWindows();
}

void AppDelegate::closeWindows() {
  if (!globalEngine || !globalEngine->isLoggedIn() || isPasscodeLoginShowed()) return;
  if (!isPad()) {
    if (navigationController && navigationController->presentedViewController()) {
      navigationController->dismissViewControllerAnimated(false);
    }
    return;
  }
  dismissMasterPopover();
  if (!splitViewController) return;
  splitViewController->dismissViewControllerAnimated(
      !Static::openPasscode(),
      [navigation = std::weak_ptr<UINavigationController>(navigationController),
       split = std::weak_ptr<UISplitViewController>(splitViewController)] {
        // Whatever was presented meanwhile goes too, one level at a time.
        for (;;) {
          std::shared_ptr<UIViewController> from = navigation.lock();
          if (!from || !from->presentedViewController()) from = split.lock();
          if (!from) return;
          std::shared_ptr<UIViewController> presented = from->presentedViewController();
          if (!presented) return;
          from->dismissViewControllerAnimated(false);
          if (from->presentedViewController() == presented) return;
        }
      });
}

void AppDelegate::clearAlarm() {
  UIApplication& application = UIApplication::sharedApplication();
  if (!application.scheduledLocalNotifications().empty()) {
    application.cancelAllLocalNotifications();
  }
}

void AppDelegate::scheduleAlarm() {
  clearAlarm();
  NSCalendar calendar = NSCalendar::currentCalendar();
  NSDateComponents parts = calendar.components(kAlarmUnits, Date::now());
  // The weekday three days on; a weekday beside a day does not move the date. (As the weekday
  // ordinal it would win over the day and pick the n-th such weekday of the month: a date up to
  // six weeks away, or already past.)
  parts.weekday = (parts.weekday + 2) % 7 + 1;
  parts.day += 3;
  parts.hour = 10;
  parts.minute = 10;
  UILocalNotification reminder;
  reminder.fireDate = calendar.dateFromComponents(parts);
  reminder.timeZone = calendar.timeZone();
  reminder.repeatInterval = NSWeekCalendarUnit;
  reminder.soundName = UILocalNotificationDefaultSoundName;
  reminder.applicationIconBadgeNumber = 0;
  // The bundle has no string tables, so a text's localized form is its key.
  reminder.alertBody = kAlarmText;
  reminder.alertAction = kAlarmAction;
  UIApplication::sharedApplication().scheduleLocalNotification(reminder);
}

void AppDelegate::addWelcomeAnimation() {
  if (!window) return;
  const char* name;
  if (isPad()) {
    name =
        UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication().statusBarOrientation())
            ? "Default-Landscape.png"
            : "Default-Portrait.png";
  } else {
    name = window->frame().size.height > 480 ? "Default-568h.png" : "Default.png";
  }
  auto welcome = std::make_shared<UIImageView>(window->frame());
  welcome->image = UIImage::imageNamed(name);
  window->addSubview(welcome);
  window->bringSubviewToFront(welcome.get());
  UIView::animateWithDuration(
      kWelcomeFadeDuration,
      [&welcome] {
        welcome->setAlpha(0);
        welcome->setFrame(kWelcomeEndFrame);
      },
      [welcome](bool) { welcome->removeFromSuperview(); });
}

// ---- Pushed files ----

void AppDelegate::handlePushMessage(const Value::Dictionary& payload) {
  std::optional<PushFile> file = pushFileOfPayload(payload);
  if (!file) return;
  pushThePushFileViewController(
      ShellServices::shared().pushFileViewController(file->fid, file->act, file->sender),
      PushFileScreen::kSourcePush);
}

void AppDelegate::pushThePushFileViewController(
    const std::shared_ptr<UIViewController>& viewController, const std::string& source) {
  if (!viewController) return;
  ShellServices& services = ShellServices::shared();
  services.usageEvent("push_notification_open");
  clearAVASPresentedViews();

  LumraRequest::Params fields;
  if (auto* screen = dynamic_cast<PushFileScreen*>(viewController.get())) {
    fields["action"] = std::to_string(screen->act());
    fields["fid"] = screen->pushFileId();
    std::optional<std::string> sender = screen->sender();
    if (sender && !sender->empty()) fields["sender"] = *sender;
    screen->setSource(source);
  }
  fields["device"] = "ios";
  fields["time"] = std::to_string(static_cast<long long>(Clock::shared().now()));
  fields["source"] = source;
  std::string actionID = LumraReport::startAction();
  LumraReport::setAction(actionID,
                         "push://" + NSBundle::mainBundle()->bundleIdentifier() + "/?" +
                             LumraRequest::stringFromDictionary(fields),
                         std::string("request_url"));
  LumraReport::stopAction(actionID);

  if (isPad()) {
    if (splitViewController && splitViewController->presentedViewController()) {
      splitViewController->dismissViewControllerAnimated(false);
    }
    clearDetailPane();
    if (detailNavigationController) {
      detailNavigationController->popToRootViewControllerAnimated(false);
      detailNavigationController->pushViewController(viewController, false);
    }
  } else if (navigationController) {
    if (navigationController->presentedViewController()) {
      navigationController->dismissViewControllerAnimated(false);
    }
    navigationController->popToRootViewControllerAnimated(false);
    navigationController->pushViewController(viewController, false);
  }
  if (isLocked) passcodeLock();
}

}  // namespace lumra
