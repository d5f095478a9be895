// ASIHTTPRequest: authentication challenges, credentials and the dialogs.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "foundation/ASIAuthenticationDialog.h"
#include "foundation/ASIBandwidthThrottle.h"
#include "foundation/ASIDataCompressor.h"
#include "foundation/ASIDataDecompressor.h"
#include "foundation/ASIHTTPRequest+Internal.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASIInputStream.h"
#include "foundation/Base64.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/CFNetwork/CFReadStream.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSLocale.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSStream.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/NSURLCredentialStorage.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

// ---------------------------------------------------------------------------------------------
// Authentication

namespace {

// The user name and password of a credentials dictionary as a credential the keychain keeps.
std::optional<NSURLCredential> KeychainCredentialOf(const Value::Dictionary& credentials) {
  // Both fields must be strings; a missing or non-string value gives no credential, and nothing is
  // saved to the keychain.
  const std::string* user = credentials[kCFHTTPAuthenticationUsername].string();
  const std::string* pass = credentials[kCFHTTPAuthenticationPassword].string();
  if (!user || !pass) return std::nullopt;
  return NSURLCredential(*user, *pass, NSURLCredentialPersistencePermanent);
}

// Only CFNetwork's bad-user-name and bad-password codes count; any other invalid state fails the
// request without asking again.
bool isBadCredentials(const Error& why) {
  return why.domain == kCFErrorDomainCFNetwork &&
         (why.code == kCFStreamErrorHTTPAuthenticationBadUserName ||
          why.code == kCFStreamErrorHTTPAuthenticationBadPassword);
}

// Builds the dictionary CFHTTPMessageApplyCredentialDictionary takes; the account-domain key is
// set whenever a domain is given, even an empty one.
std::shared_ptr<const Value::Dictionary> credentialsMap(const std::string& user,
                                                        const std::string& password,
                                                        const std::optional<std::string>& domain) {
  auto map = std::make_shared<Value::Dictionary>();
  map->set(kCFHTTPAuthenticationUsername, user);
  map->set(kCFHTTPAuthenticationPassword, password);
  if (domain) map->set(kCFHTTPAuthenticationAccountDomain, *domain);
  return map;
}

// An NTLM user name "DOMAIN\user" names its account domain.
void splitAccountDomain(std::string& user, std::optional<std::string>& domain) {
  const std::size_t slash = user.find('\\');
  // Exactly one backslash splits: CORP\alice gives domain CORP and user alice. No backslash, or
  // two or more, keeps the user whole and sets the domain to empty text rather than leaving it
  // absent.
  if (slash != std::string::npos && user.find('\\', slash + 1) == std::string::npos) {
    domain = user.substr(0, slash);
    user = user.substr(slash + 1);
  } else {
    domain = std::string();
  }
}

}  // namespace

bool ASIHTTPRequest::willAskDelegateForCredentials(bool forProxy) {
  // Synchronous requests never ask; showAuthenticationDialog refuses them too, so their caller
  // fails.
  if (isSynchronous_) return false;
  std::shared_ptr<ASIHTTPRequestDelegate> target = delegate_.lock();
  const ASISelector selector = forProxy ? ASISelector::proxyAuthenticationNeededForRequest
                                        : ASISelector::authenticationNeededForRequest;
  const bool delegateAnswers = target && target->respondsToSelector(selector);
  // The queue is asked only when there is no live delegate at all, even one that does not answer
  // the selector.
  const bool queueAnswers = !target && queue_ && queue_->respondsToSelector(selector);
  const bool hasBlock = forProxy ? static_cast<bool>(blocks_->proxyAuthenticationNeeded)
                                 : static_cast<bool>(blocks_->authenticationNeeded);
  // On true the caller returns without failing, so the request stays stopped until
  // retryUsingSuppliedCredentials or cancelAuthentication is called.
  if (!delegateAnswers && !queueAnswers && !hasBlock) return false;
  std::shared_ptr<ASIHTTPRequest> request = self();
  // The choice is made again on the main thread under the lock, because the delegate, queue or
  // blocks may have changed since the check; the captured shared pointer keeps the request alive
  // until then.
  performOnMainThread(
      [request, forProxy, selector] {
        std::shared_ptr<ASIHTTPRequestDelegate> delegate;
        std::shared_ptr<ASIRequestQueue> currentQueue;
        Block block;
        {
          std::lock_guard lock(request->cancelledLock);
          delegate = request->delegate_.lock();
          currentQueue = request->queue_;
          block = forProxy ? request->blocks_->proxyAuthenticationNeeded
                           : request->blocks_->authenticationNeeded;
        }
        // Same order as the check: delegate, else queue, else block; if none answers by now,
        // nothing is called.
        if (delegate && delegate->respondsToSelector(selector)) {
          SendRequestMessage(*delegate, selector, *request);
        } else if (!delegate && currentQueue && currentQueue->respondsToSelector(selector)) {
          if (forProxy) {
            currentQueue->proxyAuthenticationNeededForRequest(*request);
          } else {
            currentQueue->authenticationNeededForRequest(*request);
          }
        } else if (block) {
          block();
        }
      },
      false);
  return true;
}

bool ASIHTTPRequest::showAuthenticationDialog(bool forProxy) {
  if (isSynchronous_) return false;
  // A request that does not allow the dialog for this kind of challenge gets false, and its caller
  // then fails it.
  if (!(forProxy ? shouldPresentProxyAuthenticationDialog : shouldPresentAuthenticationDialog)) {
    return false;
  }
  std::shared_ptr<ASIHTTPRequest> request = self();
  // The dialog is presented on the main thread; the captured pointer keeps the request alive for
  // it.
  performOnMainThread(
      [request] { ASIAuthenticationDialog::presentAuthenticationDialogForRequest(request); },
      NSThread::isMainThread());
  return true;
}

void ASIHTTPRequest::retryUsingSuppliedCredentials() {
  std::shared_ptr<ASIHTTPRequest> request = self();
  std::string mode;
  {
    std::lock_guard lock(cancelledLock);
    // Copied under the lock because the closure runs later, on the request's thread.
    mode = runLoopMode_;
  }
  performOnThread(requestThread(),
                  [request] {
                    std::lock_guard lock(request->cancelledLock);
                    // With a message still present, the challenge is resumed; without one, the
                    // request starts over through main().
                    if (request->request_) {
                      request->attemptToApplyCredentialsAndResume();
                    } else {
                      request->main();
                    }
                  },
                  false, {mode});
}

void ASIHTTPRequest::cancelAuthentication() {
  std::shared_ptr<ASIHTTPRequest> request = self();
  std::string mode;
  {
    std::lock_guard lock(cancelledLock);
    mode = runLoopMode_;
  }
  // Runs on the request thread like retryUsingSuppliedCredentials, stopping the load before
  // failing with the authentication error.
  performOnThread(requestThread(),
                  [request] {
                    std::lock_guard lock(request->cancelledLock);
                    request->cancelLoad();
                    request->failWithError(authenticationError());
                  },
                  false, {mode});
}

std::optional<std::pair<std::string, std::string>> ASIHTTPRequest::mainOrOwnCredentials(
    CredentialField userField, CredentialField passwordField) {
  // Member pointers let one routine serve the server pair and the proxy pair. The main request's
  // pair wins only when both halves are set there; otherwise this request's own pair, again only
  // when complete.
  if (std::shared_ptr<ASIHTTPRequest> main = mainRequest.lock()) {
    std::lock_guard mainLock(main->cancelledLock);
    if ((*main).*userField && (*main).*passwordField) {
      return std::pair(*((*main).*userField), *((*main).*passwordField));
    }
  }
  if (this->*userField && this->*passwordField) {
    return std::pair(*(this->*userField), *(this->*passwordField));
  }
  return std::nullopt;
}

std::shared_ptr<const Value::Dictionary> ASIHTTPRequest::findCredentials() {
  // Search order: user and password in the URL, then the main or own pair, then the keychain for
  // host, port (0 when absent), scheme and realm. Each step runs only while a half is still
  // missing, and a later step replaces both halves.
  std::optional<std::string> user = url_ ? url_->user() : std::nullopt;
  std::optional<std::string> pass = url_ ? url_->password() : std::nullopt;
  if (!user || !pass) {
    if (auto pair = mainOrOwnCredentials(&ASIHTTPRequest::username, &ASIHTTPRequest::password)) {
      std::tie(user, pass) = *pair;
    }
  }
  if ((!user || !pass) && useKeychainPersistence && url_ && url_->host()) {
    if (auto saved = savedCredentialsForHostPortProtocolRealm(
            *url_->host(), url_->port().value_or(0), url_->scheme(), authenticationRealm)) {
      user = saved->user();
      pass = saved->password();
    }
  }
  // No complete pair gives null, and the caller asks a delegate, a block or the dialog.
  if (!user || !pass) return nullptr;
  std::optional<std::string> accountDomain;
  // An account domain is added only for schemes that need one: an explicit non-empty domain wins,
  // otherwise it is split from the user name.
  if (CFHTTPAuthenticationRequiresAccountDomain(requestAuthentication_)) {
    if (domain && !domain->empty()) {
      accountDomain = domain;
    } else {
      splitAccountDomain(*user, accountDomain);
    }
  }
  return credentialsMap(*user, *pass, accountDomain);
}

std::shared_ptr<const Value::Dictionary> ASIHTTPRequest::findProxyCredentials() {
  std::optional<std::string> user, pass;
  if (auto pair =
          mainOrOwnCredentials(&ASIHTTPRequest::proxyUsername, &ASIHTTPRequest::proxyPassword)) {
    std::tie(user, pass) = *pair;
  }
  // An NTLM proxy falls back on the server's user name and password, taken as they are; a half-set
  // pair leaves the keychain to fill it.
  if ((!user || !pass) && proxyAuthenticationScheme == kCFHTTPAuthenticationSchemeNTLM) {
    user = username;
    pass = password;
  }
  if ((!user || !pass) && proxyHost) {
    if (auto saved = savedCredentialsForProxyPortProtocolRealm(*proxyHost, proxyPort,
                                                               url_ ? url_->scheme() : std::nullopt,
                                                               proxyAuthenticationRealm)) {
      user = saved->user();
      pass = saved->password();
    }
  }
  if (!user || !pass) return nullptr;
  std::optional<std::string> accountDomain;
  if (CFHTTPAuthenticationRequiresAccountDomain(proxyAuthentication_)) {
    if (proxyDomain && !proxyDomain->empty()) {
      accountDomain = proxyDomain;
    } else {
      // Splits a copy. Example: CORP\bob gives domain CORP and user bob; plain bob keeps its name
      // and uses the server's domain, or empty text when that is unset.
      std::string split = *user;
      splitAccountDomain(split, accountDomain);
      if (!accountDomain->empty()) {
        user = split;
      } else {
        accountDomain = domain.value_or("");
      }
    }
  }
  return credentialsMap(*user, *pass, accountDomain);
}

bool ASIHTTPRequest::applyCredentials(const std::shared_ptr<const Value::Dictionary>& credentials) {
  // Counted on every attempt, even one that fails at once; applyChallengeCredentialsAndResume uses
  // this count to limit NTLM retries.
  ++authenticationRetryCount_;
  if (!credentials || !requestAuthentication_ || !request_) return false;
  // A dictionary the message refuses is also removed from the session store, so it is not offered
  // again.
  if (!CFHTTPMessageApplyCredentialDictionary(*request_, requestAuthentication_, *credentials)) {
    removeAuthenticationCredentialsFromSessionStore(credentials);
    return false;
  }
  // Keychain entries are keyed by host, port (0 when absent), scheme and realm, and are saved only
  // when both user and password are strings.
  if (useKeychainPersistence && url_ && url_->host()) {
    if (auto credential = KeychainCredentialOf(*credentials)) {
      saveCredentialsForHostPortProtocolRealm(*credential, *url_->host(), url_->port().value_or(0),
                                              url_->scheme(), authenticationRealm);
    }
  }
  if (useSessionPersistence) {
    ASICredentialRecord record;
    record.credentials = credentials;
    record.authentication = requestAuthentication_;
    record.authenticationScheme = authenticationScheme.value_or("");
    record.url = url_;
    record.authenticationRealm = authenticationRealm;
    storeAuthenticationCredentialsInSessionStore(record);
  }
  // Kept as the applied credentials, so a later bad-credentials challenge can remove them from the
  // session store.
  requestCredentials_ = credentials;
  return true;
}

bool ASIHTTPRequest::applyProxyCredentials(
    const std::shared_ptr<const Value::Dictionary>& credentials) {
  // Mirrors applyCredentials with the proxy's own counter and stores; the keychain key is proxy
  // host, port and realm, with no scheme.
  ++proxyAuthenticationRetryCount_;
  if (!credentials || !proxyAuthentication_ || !request_) return false;
  if (!CFHTTPMessageApplyCredentialDictionary(*request_, proxyAuthentication_, *credentials)) {
    removeProxyAuthenticationCredentialsFromSessionStore(credentials);
    return false;
  }
  if (useKeychainPersistence && proxyHost) {
    if (auto credential = KeychainCredentialOf(*credentials)) {
      saveCredentialsForProxyPortRealm(*credential, *proxyHost, proxyPort, proxyAuthenticationRealm);
    }
  }
  if (useSessionPersistence) {
    ASICredentialRecord record;
    record.credentials = credentials;
    record.authentication = proxyAuthentication_;
    record.authenticationScheme = proxyAuthenticationScheme.value_or("");
    // The session record of a proxy is keyed by host and port rather than by URL and realm.
    record.host = proxyHost;
    record.port = proxyPort;
    storeProxyAuthenticationCredentialsInSessionStore(record);
  }
  proxyCredentials_ = credentials;
  return true;
}

void ASIHTTPRequest::attemptToApplyCredentialsAndResume() {
  std::lock_guard lock(cancelledLock);
  // A value of 2 takes the proxy path; any other value takes the server path.
  if (authenticationNeeded_ == 2) {
    attemptToApplyProxyCredentialsAndResume();
    return;
  }
  applyChallengeCredentialsAndResume(false, false);
}

void ASIHTTPRequest::attemptToApplyProxyCredentialsAndResume(bool retryingChallenge) {
  applyChallengeCredentialsAndResume(true, retryingChallenge);
}

void ASIHTTPRequest::applyChallengeCredentialsAndResume(bool forProxy, bool retryingChallenge) {
  std::lock_guard lock(cancelledLock);
  // A request that has already failed or been cancelled is left alone.
  if (error_ || cancelled_) return;
  // The server's and the proxy's challenges go the same way, each with its own state.
  std::shared_ptr<CFHTTPAuthentication>& authentication =
      forProxy ? proxyAuthentication_ : requestAuthentication_;
  std::optional<std::string>& scheme = forProxy ? proxyAuthenticationScheme : authenticationScheme;
  std::optional<std::string>& realm = forProxy ? proxyAuthenticationRealm : authenticationRealm;
  std::shared_ptr<const Value::Dictionary>& applied =
      forProxy ? proxyCredentials_ : requestCredentials_;
  const int& retryCount = forProxy ? proxyAuthenticationRetryCount_ : authenticationRetryCount_;
  auto apply = [&](const std::shared_ptr<const Value::Dictionary>& credentials) {
    return forProxy ? applyProxyCredentials(credentials) : applyCredentials(credentials);
  };
  auto findSession = [&] {
    return forProxy ? findSessionProxyAuthenticationCredentials()
                    : findSessionAuthenticationCredentials();
  };
  auto failToApply = [&] {
    failWithError(asi_request::makeError(ASIInternalErrorWhileApplyingCredentialsType,
                                         forProxy ? "Failed to apply proxy credentials to request"
                                                  : "Failed to apply credentials to request"));
  };

  // The latest response headers, when a stream exists, drive both creating and refreshing the
  // authentication object.
  CFHTTPMessageRef response = readStream_ ? readStream_->copyResponseHeader() : nullptr;
  if (!authentication) {
    // The first challenge creates the object and records its scheme; later ones update the
    // existing object in place.
    if (response) authentication = CFHTTPAuthenticationCreateFromResponse(*response);
    if (!authentication) {
      cancelLoad();
      failWithError(
          asi_request::makeError(ASIInternalErrorWhileApplyingCredentialsType,
                                 "Failed to get authentication object from response headers"));
      return;
    }
    scheme = CFHTTPAuthenticationCopyMethod(authentication);
  } else if (response) {
    authentication->updateFromResponse(*response);
  }
  // The realm is cleared on each challenge and kept only for schemes without an account domain;
  // otherwise keychain look-ups use an absent realm.
  realm.reset();
  if (!CFHTTPAuthenticationRequiresAccountDomain(authentication)) {
    realm = CFHTTPAuthenticationCopyRealm(authentication);
  }

  Error why;
  if (!CFHTTPAuthenticationIsValid(authentication, &why)) {
    // An invalid object is dropped in every case, so the next challenge builds a new one.
    authentication.reset();
    if (isBadCredentials(why)) {
      // The class-wide prompt lock lets only one request at a time run this part.
      std::lock_guard prompt(classState().credentialsPromptLock);
      // The refused credentials leave the session store and are forgotten, so they are not applied
      // again.
      if (applied) {
        if (forProxy) {
          removeProxyAuthenticationCredentialsFromSessionStore(applied);
        } else {
          removeAuthenticationCredentialsFromSessionStore(applied);
        }
        applied.reset();
      }
      // Checked again because waiting for the prompt lock may have let the request fail or be
      // cancelled.
      if (error_ || cancelled_) return;
      // Another request may have stored credentials meanwhile; if so, the stream is rebuilt and
      // the request starts again.
      if (useSessionPersistence && findSession()) {
        destroyReadStream();
        startRequest();
        return;
      }
      // No time-out while somebody is asked.
      lastActivityTime_.reset();
      if (willAskDelegateForCredentials(forProxy) || showAuthenticationDialog(forProxy)) {
        // A fresh proxy authentication object from the same challenge for the answer to use.
        if (forProxy && !retryingChallenge) applyChallengeCredentialsAndResume(true, true);
        return;
      }
    }
    // Reached when the failure was not a bad user name or password, or nobody will answer: stop
    // and fail.
    cancelLoad();
    failWithError(authenticationError());
    return;
  }

  // The current load is stopped in every remaining case, before credentials are applied or the
  // request fails.
  cancelLoad();
  if (applied) {
    const bool ntlm = scheme == kCFHTTPAuthenticationSchemeNTLM;
    // Applied credentials are reapplied. Under NTLM, a count of 1 allows one more attempt (count
    // 2); at 2 the request fails with the authentication error, above 2 with the apply error.
    if ((ntlm && retryCount > 1) || !apply(applied)) {
      if (ntlm && retryCount == 2) {
        failWithError(authenticationError());
      } else {
        failToApply();
      }
      return;
    }
    startRequest();
    return;
  }
  // In the nested proxy call, the object and realm are refreshed by now; returning here keeps it
  // from looking up or applying credentials itself.
  if (retryingChallenge) return;

  // A scheme that wants no user name and password has nothing to ask for: without an answer the
  // request would wait for ever.
  if (!CFHTTPAuthenticationRequiresUserNameAndPassword(authentication)) {
    failWithError(authenticationError());
    return;
  }
  std::lock_guard prompt(classState().credentialsPromptLock);
  if (error_ || cancelled_) return;
  // Session store first, so credentials another request saved are reused without asking; a record
  // that fails to apply falls through to the search.
  if (useSessionPersistence) {
    std::optional<ASICredentialRecord> record = findSession();
    if (record && apply(record->credentials)) {
      startRequest();
      return;
    }
  }
  std::shared_ptr<const Value::Dictionary> credentials =
      forProxy ? findProxyCredentials() : findCredentials();
  // Nothing found: ask a delegate, a block or the dialog, and fail only when none of them will
  // answer.
  if (!credentials) {
    lastActivityTime_.reset();
    if (willAskDelegateForCredentials(forProxy) || showAuthenticationDialog(forProxy)) return;
    failWithError(authenticationError());
    return;
  }
  // A refused dictionary fails with the apply error, not the authentication error.
  if (!apply(credentials)) {
    failToApply();
    return;
  }
  startRequest();
}

}  // namespace lumra
