/*
 * Asks a configured https endpoint on a detached thread whether a newer client version exists,
 * judges the JSON answer on that thread, and hands one of three outcomes to the main queue. The
 * background closure holds only the Shared block; the destructor clears its owner pointer, so an
 * answer that arrives after destruction is dropped. Versions are split on dots and each part is
 * compared by its number, with leading zeros removed, then by its trailing text. The download
 * address is checked when the answer is judged and again when the user taps the button.
 */
#include "settings/UpdateCheck.h"

#include <cctype>
#include <utility>
#include <vector>

#include "core/Static.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/NSString_SBJSON.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

// Passed to the request as its number of retries after a timeout.
constexpr int kUpdateCheckTimeoutRetries = 3;

// One dot-separated part of a version: its leading digits as a number, the rest as text.
struct UpdateVersionPart {
  std::vector<int> digits;  // without leading zeros, most significant first
  // Everything after the digits, compared as plain text; "3beta" gives digits {3} and rest "beta",
  // and "a1" gives no digits and rest "a1".
  std::string rest;
};

UpdateVersionPart updateVersionPart(const std::string& text) {
  UpdateVersionPart part;
  std::size_t i = 0;
  // Leading zeros say nothing: "007" is 7 and "000" is 0 (no digits).
  while (i < text.size() && text[i] == '0') ++i;
  // The cast to unsigned char keeps isdigit defined for bytes at or above 0x80.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    part.digits.push_back(text[i] - '0');
  }
  part.rest = text.substr(i);
  return part;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and "" gives one empty part.
std::vector<std::string> updateVersionParts(const std::string& version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = version.find('.', start);
    // When no dot is left, dot - start wraps to a huge count and substr takes the rest of the
    // string.
    parts.push_back(version.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Negative, zero or positive as a is older than, as new as or newer than b. Numbers of any
// length compare by their digits, so no part overflows.
int compareUpdateVersionParts(const UpdateVersionPart& a, const UpdateVersionPart& b) {
  // Leading zeros are gone, so more digits means a larger number: {1,0} (10) beats {9}.
  if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
  // For equal lengths the lexicographic vector order is the numeric order.
  if (a.digits != b.digits) return a.digits < b.digits ? -1 : 1;
  // An empty rest sorts before any text, so "2.0beta" counts as newer than "2.0".
  return a.rest.compare(b.rest);
}

// The returned pointer points into answer and is valid only while that dictionary lives.
const std::string* updateCheckStringField(const Value::Dictionary& answer, const char* key) {
  const Value* value = answer.find(key);
  return value ? value->string() : nullptr;
}

}  // namespace

// What the background thread shares with the check: its owner while the owner lives.
struct UpdateCheck::Shared {
  // Null once the check is destroyed; the main-queue block checks it before touching anything.
  UpdateCheck* owner = nullptr;  // main thread only
};

// Every background closure copies this one shared_ptr, so the block outlives the check while a
// request is running.
UpdateCheck::UpdateCheck() : shared_(std::make_shared<Shared>()) { shared_->owner = this; }

UpdateCheck::~UpdateCheck() {
  // Cleared first, so a result that is already queued on the main queue finds no owner.
  shared_->owner = nullptr;
  // The alert is held only weakly; if it still shows and still points here, its delegate is
  // cleared so a later tap does not reach a destroyed check.
  if (std::shared_ptr<UIAlertView> alert = alert_.lock()) {
    if (alert->delegate == this) alert->delegate = nullptr;
  }
}

bool UpdateCheck::isNewerVersion(const std::string& serviceVersion, const std::string& appVersion) {
  std::vector<std::string> service = updateVersionParts(serviceVersion);
  std::vector<std::string> app = updateVersionParts(appVersion);
  // Missing parts are padded with "0": "2.1" against "2.1.0" compares "0" with "0" in the third
  // part and is equal.
  const std::size_t count = std::max(service.size(), app.size());
  for (std::size_t i = 0; i < count; ++i) {
    const UpdateVersionPart a = updateVersionPart(i < service.size() ? service[i] : "0");
    const UpdateVersionPart b = updateVersionPart(i < app.size() ? app[i] : "0");
    if (int order = compareUpdateVersionParts(a, b)) return order > 0;
  }
  // Equal versions are not newer.
  return false;
}

bool UpdateCheck::isAcceptedDownloadURL(const std::string& url) {
  std::optional<NSURL> parsed = NSURL::URLWithString(url);
  if (!parsed || !parsed->scheme()) return false;
  // The scheme is lowercased, so "HTTPS" and "ITMS-APPS" pass as well.
  const std::string scheme = ASCIILowercase(*parsed->scheme());
  // A store link is accepted without a host; an https address needs a non-empty host.
  if (scheme == "itms-apps") return true;
  return scheme == "https" && parsed->host() && !parsed->host()->empty();
}

void UpdateCheck::check() {
  std::shared_ptr<Shared> shared = shared_;
  // The closure captures the shared block and never the check itself, and each call starts its own
  // thread and request.
  NSThread::detachNewThread([shared] { _updateCheck(shared); });
}

void UpdateCheck::_updateCheck(const std::shared_ptr<Shared>& shared) {
  // Any answer that cannot be used (no JSON object, a missing or non-string field, an unaccepted
  // address, a version that is not newer) ends as kNoNewVersion rather than kFailed.
  Outcome outcome = Outcome::kNoNewVersion;
  std::string errorText;
  Value::Dictionary answer;

  const std::string address = Settings::value(kUpdateCheckURLSetting);
  std::optional<NSURL> url = NSURL::URLWithString(address);
  // The setting is read again on every check, and its scheme is compared in lowercase.
  if (!url || !url->scheme() || ASCIILowercase(*url->scheme()) != "https") {
    // The answer decides what the user is sent to: never asked over a plain connection.
    outcome = Outcome::kFailed;
    errorText = "The update-check address is not https";
  } else {
    std::shared_ptr<ASIHTTPRequest> request = ASIHTTPRequest::requestWithURL(url);
    request->numberOfTimesToRetryOnTimeout = kUpdateCheckTimeoutRetries;
    // Redirects are not followed, so the answer comes from the configured https address itself.
    request->shouldRedirect = false;
    request->addRequestHeader("x-lumra-device-uuid", Static::generateUuid());
    // Blocks this background thread until the request ends, including any retries after a timeout.
    request->startSynchronous();
    if (std::shared_ptr<const Error> error = request->error()) {
      outcome = Outcome::kFailed;
      errorText = error->localizedDescription();
    } else {
      // The status is not looked at: any body that holds a complete answer counts.
      std::optional<Value> parsed =
          NSString_SBJSON::JSONValue(request->responseString().value_or(""));
      // A top-level JSON value that is not an object gives no dictionary, so all three fields stay
      // null.
      const Value::Dictionary* dictionary = parsed ? parsed->dictionary() : nullptr;
      const std::string* version =
          dictionary ? updateCheckStringField(*dictionary, "version") : nullptr;
      const std::string* download =
          dictionary ? updateCheckStringField(*dictionary, "url") : nullptr;
      const std::string* message =
          dictionary ? updateCheckStringField(*dictionary, "message") : nullptr;
      // A missing or non-string bundle version compares as "", which equals "0": any service
      // version with a non-zero number is then newer.
      const Value appVersion = Static::infoValueForKey("CFBundleShortVersionString");
      if (version && download && message && isAcceptedDownloadURL(*download) &&
          isNewerVersion(*version, appVersion.string() ? *appVersion.string() : "")) {
        outcome = Outcome::kNewVersion;
        // The whole dictionary is copied, because the main-queue block captures values and the
        // request's data stays on this thread.
        answer = *dictionary;
      }
    }
  }

  // Only copies cross threads; the delegate and the alert are touched only on the main queue.
  dispatch_async(dispatch_get_main_queue(), [shared, outcome, errorText, answer] {
    UpdateCheck* owner = shared->owner;
    if (!owner) return;
    switch (outcome) {
      case Outcome::kNewVersion:
        // Set before _alert, which reads the message from it.
        owner->info = answer;
        owner->_alert();
        break;
      case Outcome::kNoNewVersion:
        owner->_hintInfo();
        break;
      case Outcome::kFailed:
        // Set before _checkFailed, which passes it to the delegate.
        owner->errMsg = errorText;
        owner->_checkFailed();
        break;
    }
  });
}

void UpdateCheck::_alert() {
  // The delegate is told before the alert is built and shown.
  if (delegate) delegate->hasNewVersion();
  // An info without a string message gives an alert with empty text.
  const std::string* message = info ? updateCheckStringField(*info, "message") : nullptr;
  // The cancel title takes index 0 and the single other button index 1, the index
  // alertViewClickedButtonAtIndex acts on.
  auto alert = std::make_shared<UIAlertView>("", message ? *message : "", this, "取消",
                                             std::vector<std::string>{"现在更新"});
  // Only a weak reference is kept; the destructor uses it to unhook itself from a visible alert.
  alert_ = alert;
  alert->show();
}

void UpdateCheck::_hintInfo() {
  if (delegate) delegate->noNewVersion();
}

void UpdateCheck::_checkFailed() {
  if (delegate) delegate->checkFailed(errMsg);
}

void UpdateCheck::alertViewClickedButtonAtIndex(UIAlertView&, long buttonIndex) {
  // info is public and may have changed since the answer was judged, so the address is read and
  // checked again at tap time.
  if (buttonIndex != 1 || !info) return;
  const std::string* download = updateCheckStringField(*info, "url");
  if (!download || !isAcceptedDownloadURL(*download)) return;
  if (std::optional<NSURL> url = NSURL::URLWithString(*download)) {
    UIApplication::sharedApplication().openURL(*url);
  }
}

}  // namespace lumra
