// ASIHTTPRequest: class-wide services (network thread, session stores, User-Agent, MIME types,
// dates).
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
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/NSURLCredentialStorage.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

namespace {

const std::unordered_map<std::string, std::string>& mimeTypesByExtension() {
  // NoDestructor builds the table once and never destroys it. The built-in entries come first, and
  // lines from /etc/mime.types then override them.
  static NoDestructor<std::unordered_map<std::string, std::string>> table([] {
    std::unordered_map<std::string, std::string> types = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"txt", "text/plain"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"xml", "application/xml"},
        {"json", "application/json"},
        {"js", "application/javascript"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"tar", "application/x-tar"},
        {"rtf", "application/rtf"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"svg", "image/svg+xml"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"wav", "audio/x-wav"},
        {"aac", "audio/aac"},
        {"mp4", "video/mp4"},
        {"m4v", "video/x-m4v"},
        {"mov", "video/quicktime"},
        {"avi", "video/x-msvideo"},
        {"3gp", "video/3gpp"},
        {"vcf", "text/vcard"},
    };
    // If the file cannot be opened, getline fails at once and only the built-in entries remain.
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
      // A line counts as a comment only when '#' is its very first character.
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> words;
      std::size_t i = 0;
      // Splits the line on any run of whitespace.
      while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
      }
      // The first word is the type and every later word is an extension, lowercased, that maps to
      // it. For example, "image/png png PNG" sets png. A line that has only a type adds nothing.
      // Later lines override earlier ones.
      for (std::size_t w = 1; w < words.size(); ++w) types[ASCIILowercase(words[w])] = words[0];
    }
    return types;
  }());
  return *table;
}

// Formatters for the four HTTP date patterns, made on first use. A formatter locks itself, so

const NSDateFormatter& rfc1123Formatter(bool withWeekday, bool withSeconds) {
  // call_once builds all four formatters exactly once, even when the first calls come from several
  // threads at the same time.
  static NoDestructor<std::unique_ptr<NSDateFormatter>> formatters[4];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 4; ++i) {
      auto formatter = std::make_unique<NSDateFormatter>();
      // The POSIX locale and GMT keep English day and month names and a fixed zone whatever the
      // user's settings.
      formatter->setLocale("en_US_POSIX");
      formatter->setTimeZone("GMT");
      // Bit 0 of i adds the weekday and bit 1 adds seconds. For example, i=3 gives "EEE, dd MMM
      // yyyy HH:mm:ss z" and i=0 gives "dd MMM yyyy HH:mm z".
      std::string pattern =
          std::string(i & 1 ? "EEE, " : "") + "dd MMM yyyy HH:mm" + (i & 2 ? ":ss" : "") + " z";
      formatter->setDateFormat(pattern);
      *formatters[i] = std::move(formatter);
    }
  });
  // Uses the same bit mapping as the construction loop to pick one of the four formatters.
  return **formatters[(withWeekday ? 1 : 0) | (withSeconds ? 2 : 0)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Class services

std::shared_ptr<NSThread> ASIHTTPRequest::threadForRequest(const ASIHTTPRequest&) {
  ClassState& state = classState();
  // The monitor makes the lazy creation happen once, so every caller gets the same single network
  // thread.
  std::lock_guard lock(state.monitor);
  if (!state.networkThread) {
    // The loop runs forever in the default mode; with nothing scheduled a pass simply waits.
    state.networkThread = NSThread::create(
        [] {
          std::shared_ptr<NSRunLoop> loop = NSRunLoop::currentRunLoop();
          // Runs with an infinite limit date in an endless loop, so the thread never exits for the
          // life of the process.
          const Date forever{std::numeric_limits<TimeInterval>::infinity()};
          for (;;) loop->runMode(NSDefaultRunLoopMode, forever);
        },
        "ASIHTTPRequest network thread");
    state.networkThread->start();
  }
  // The request argument is not used: every request gets this one shared thread.
  return state.networkThread;
}

NSOperationQueue& ASIHTTPRequest::sharedQueue() { return classState().sharedQueue; }

TimeInterval ASIHTTPRequest::defaultTimeOutSeconds() {
  // The value is atomic, so it is read and written without taking the monitor.
  return classState().defaultTimeOutSeconds.load();
}

void ASIHTTPRequest::setDefaultTimeOutSeconds(TimeInterval seconds) {
  classState().defaultTimeOutSeconds.store(seconds);
}

std::vector<ASICredentialRecord> ASIHTTPRequest::sessionCredentialsStore() {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  // Returns a copy taken under the lock, so callers iterate a snapshot that later stores do not
  // change.
  return state.sessionCredentials;
}

std::vector<ASICredentialRecord> ASIHTTPRequest::sessionProxyCredentialsStore() {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  return state.sessionProxyCredentials;
}

namespace {

void storeRecord(std::vector<ASICredentialRecord>& store, const ASICredentialRecord& record) {
  // Records match by pointer identity of their credentials dictionary. A match is removed, and the
  // new record always goes to the end.
  auto same = std::find_if(store.begin(), store.end(), [&](const ASICredentialRecord& r) {
    return r.credentials == record.credentials;
  });
  if (same != store.end()) store.erase(same);
  store.push_back(record);
}

void removeRecord(std::vector<ASICredentialRecord>& store,
                  const std::shared_ptr<const Value::Dictionary>& credentials) {
  // Removes at most the first record whose dictionary pointer matches.
  auto it = std::find_if(store.begin(), store.end(), [&](const ASICredentialRecord& r) {
    return r.credentials == credentials;
  });
  if (it != store.end()) store.erase(it);
}

}  // namespace

void ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
    const ASICredentialRecord& record) {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  storeRecord(state.sessionCredentials, record);
}

void ASIHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(
    const ASICredentialRecord& record) {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  storeRecord(state.sessionProxyCredentials, record);
}

void ASIHTTPRequest::removeAuthenticationCredentialsFromSessionStore(
    const std::shared_ptr<const Value::Dictionary>& credentials) {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  removeRecord(state.sessionCredentials, credentials);
}

void ASIHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(
    const std::shared_ptr<const Value::Dictionary>& credentials) {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  removeRecord(state.sessionProxyCredentials, credentials);
}

std::optional<ASICredentialRecord> ASIHTTPRequest::findSessionAuthenticationCredentials() const {
  const std::optional<NSURL> requestURL = url();
  if (!requestURL) return std::nullopt;
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  std::optional<ASICredentialRecord> closeMatch;
  for (const ASICredentialRecord& record : state.sessionCredentials) {
    if (!record.url) continue;
    const bool exact = *record.url == *requestURL;
    if (!exact) {
      if (closeMatch) continue;
      if (record.url->host() != requestURL->host() || record.url->port() != requestURL->port() ||
          record.url->scheme() != requestURL->scheme()) {
        continue;
      }
    }
    // Realms filter records only when both the request and the record have one.
    if (authenticationRealm && record.authenticationRealm &&
        *record.authenticationRealm != *authenticationRealm) {
      continue;
    }
    // When the request has its own username and password, the stored pair must equal both of them.
    if (username && password) {
      const Value::Dictionary empty;
      const Value::Dictionary& stored = record.credentials ? *record.credentials : empty;
      const std::string* storedUser = stored[kCFHTTPAuthenticationUsername].string();
      const std::string* storedPassword = stored[kCFHTTPAuthenticationPassword].string();
      if (!storedUser || !storedPassword || *storedUser != *username ||
          *storedPassword != *password) {
        continue;
      }
    }
    if (exact) return record;
    closeMatch = record;
  }
  return closeMatch;
}

std::optional<ASICredentialRecord> ASIHTTPRequest::findSessionProxyAuthenticationCredentials()
    const {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  for (const ASICredentialRecord& record : state.sessionProxyCredentials) {
    // Proxy records match on host and port only. Realm plays no part.
    if (record.host && proxyHost && *record.host == *proxyHost && record.port == proxyPort) {
      return record;
    }
  }
  return std::nullopt;
}

namespace {

NSURLProtectionSpace serverSpace(const std::string& host, int port,
                                 const std::optional<std::string>& protocol,
                                 const std::optional<std::string>& realm) {
  // All server spaces use the default authentication method, so saving, loading and removing look
  // up the same space for the same host, port, protocol and realm.
  return NSURLProtectionSpace(host, port, protocol, realm, NSURLAuthenticationMethodDefault);
}

NSURLProtectionSpace proxySpace(const std::string& host, int port,
                                const std::optional<std::string>& realm) {
  return NSURLProtectionSpace::proxySpace(host, port, NSURLProtectionSpaceHTTPProxy, realm,
                                          NSURLAuthenticationMethodDefault);
}

}  // namespace

void ASIHTTPRequest::saveCredentialsForHostPortProtocolRealm(
    const NSURLCredential& credentials, const std::string& host, int port,
    const std::optional<std::string>& protocol, const std::optional<std::string>& realm) {
  NSURLCredentialStorage::sharedCredentialStorage().setDefaultCredential(
      credentials, serverSpace(host, port, protocol, realm));
}

void ASIHTTPRequest::saveCredentialsForProxyPortRealm(const NSURLCredential& credentials,
                                                      const std::string& host, int port,
                                                      const std::optional<std::string>& realm) {
  NSURLCredentialStorage::sharedCredentialStorage().setDefaultCredential(
      credentials, proxySpace(host, port, realm));
}

std::optional<NSURLCredential> ASIHTTPRequest::savedCredentialsForHostPortProtocolRealm(
    const std::string& host, int port, const std::optional<std::string>& protocol,
    const std::optional<std::string>& realm) {
  return NSURLCredentialStorage::sharedCredentialStorage().defaultCredentialForProtectionSpace(
      serverSpace(host, port, protocol, realm));
}

// The protocol argument is ignored, because proxy spaces are always of the HTTP-proxy type.
std::optional<NSURLCredential> ASIHTTPRequest::savedCredentialsForProxyPortProtocolRealm(
    const std::string& host, int port, const std::optional<std::string>&,
    const std::optional<std::string>& realm) {
  return NSURLCredentialStorage::sharedCredentialStorage().defaultCredentialForProtectionSpace(
      proxySpace(host, port, realm));
}

void ASIHTTPRequest::removeCredentialsForHostPortProtocolRealm(
    const std::string& host, int port, const std::optional<std::string>& protocol,
    const std::optional<std::string>& realm) {
  auto& storage = NSURLCredentialStorage::sharedCredentialStorage();
  NSURLProtectionSpace space = serverSpace(host, port, protocol, realm);
  // Removes only the default credential for the space, and only if one exists.
  if (auto credential = storage.defaultCredentialForProtectionSpace(space)) {
    storage.removeCredential(*credential, space);
  }
}

void ASIHTTPRequest::removeCredentialsForProxyPortRealm(const std::string& host, int port,
                                                        const std::optional<std::string>& realm) {
  auto& storage = NSURLCredentialStorage::sharedCredentialStorage();
  NSURLProtectionSpace space = proxySpace(host, port, realm);
  if (auto credential = storage.defaultCredentialForProtectionSpace(space)) {
    storage.removeCredential(*credential, space);
  }
}

std::vector<NSHTTPCookie> ASIHTTPRequest::sessionCookies() {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCookiesLock);
  // A missing list is created empty on first read. The caller receives a copy.
  if (!state.sessionCookies) state.sessionCookies.emplace();
  return *state.sessionCookies;
}

void ASIHTTPRequest::setSessionCookies(std::optional<std::vector<NSHTTPCookie>> cookies) {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCookiesLock);
  // The old session cookies are deleted from the shared cookie storage before the list is
  // replaced. The new cookies are not added there. Passing nullopt leaves no list.
  if (state.sessionCookies) {
    auto& storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    for (const NSHTTPCookie& cookie : *state.sessionCookies) storage.deleteCookie(cookie);
  }
  state.sessionCookies = std::move(cookies);
}

void ASIHTTPRequest::addSessionCookie(const NSHTTPCookie& newCookie) {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCookiesLock);
  if (!state.sessionCookies) state.sessionCookies.emplace();
  auto& cookies = *state.sessionCookies;
  // A cookie with the same domain, path and name replaces the existing one and moves to the end of
  // the list.
  auto same = std::find_if(cookies.begin(), cookies.end(), [&](const NSHTTPCookie& cookie) {
    return cookie.domain() == newCookie.domain() && cookie.path() == newCookie.path() &&
           cookie.name() == newCookie.name();
  });
  if (same != cookies.end()) cookies.erase(same);
  cookies.push_back(newCookie);
}

void ASIHTTPRequest::clearSession() {
  ClassState& state = classState();
  {
    std::lock_guard lock(state.sessionCredentialsLock);
    state.sessionCredentials.clear();
    state.sessionProxyCredentials.clear();
  }
  setSessionCookies(std::nullopt);
  if (auto cache = defaultCache()) cache->clearCachedResponsesForStoragePolicy(0);
}

std::optional<std::string> ASIHTTPRequest::defaultUserAgentString() {
  ClassState& state = classState();
  std::lock_guard lock(state.monitor);
  // Once built or set, the value is returned unchanged on every later call.
  if (state.defaultUserAgent) return state.defaultUserAgent;

  auto bundle = NSBundle::mainBundle();
  // The name's bytes go out as they are: the platform read them as Latin-1 and wrote the header
  // in Latin-1, which gives the same bytes.
  const std::string* name = bundle->objectForInfoDictionaryKey("CFBundleName").string();
  // When there is no bundle name, nothing is cached, so the next call tries again.
  if (!name) return std::nullopt;
  const std::string* shortVersion =
      bundle->objectForInfoDictionaryKey("CFBundleShortVersionString").string();
  const std::string* bundleVersion = bundle->objectForInfoDictionaryKey("CFBundleVersion").string();
  std::string version;
  // For short version "1.2" and bundle version "45", the version is "1.2 rv:45". When both are
  // "1.2", it is just "1.2". With neither, it is empty.
  if (shortVersion) {
    version = *shortVersion;
    if (bundleVersion && *bundleVersion != *shortVersion) version += " rv:" + *bundleVersion;
  } else if (bundleVersion) {
    version = *bundleVersion;
  }
  UIDevice& device = UIDevice::currentDevice();
  // This gives "Name Version (model; systemName systemVersion; locale)".
  state.defaultUserAgent = *name + " " + version + " (" + device.model() + "; " +
                           device.systemName() + " " + device.systemVersion() + "; " +
                           NSLocale::currentLocaleIdentifier() + ")";
  return state.defaultUserAgent;
}

void ASIHTTPRequest::setDefaultUserAgentString(std::optional<std::string> userAgent) {
  ClassState& state = classState();
  std::lock_guard lock(state.monitor);
  state.defaultUserAgent = std::move(userAgent);
}

std::optional<std::string> ASIHTTPRequest::mimeTypeForFileAtPath(const std::string& path) {
  // A file that does not exist gives nullopt even when its extension is known. An existing file
  // with an unknown or missing extension gives application/octet-stream.
  if (!NSFileManager::defaultManager().fileExistsAtPath(path)) return std::nullopt;
  const auto& types = mimeTypesByExtension();
  // Extensions are lowercased, so "PHOTO.JPG" finds image/jpeg.
  auto it = types.find(ASCIILowercase(PathExtension(path)));
  return it != types.end() ? it->second : std::string("application/octet-stream");
}

bool ASIHTTPRequest::isNetworkInUse() {
  ClassState& state = classState();
  std::lock_guard lock(state.connectionsLock);
  return state.runningRequestCount > 0;
}

bool ASIHTTPRequest::isMultitaskingSupported() { return false; }

std::string ASIHTTPRequest::base64forData(const Data& data) {
  return Base64::base64EncodedString(data);
}

std::optional<Date> ASIHTTPRequest::expiryDateForRequest(const ASIHTTPRequest& request,
                                                         TimeInterval maxAge) {
  const std::optional<HTTPHeaders> headers = request.responseHeaders();
  // A maxAge of 0 means the response decides. A non-zero argument is used as given and the headers
  // are ignored.
  if (maxAge == 0 && headers) {
    if (auto cacheControl = headers->value("Cache-Control")) {
      // The value is lowercased, so "Max-Age=600" is found. For "public, max-age=600", strtod
      // reads 600, giving an expiry 600 seconds from now.
      const std::string text = ASCIILowercase(*cacheControl);
      std::size_t at = text.find("max-age");
      if (at != std::string::npos) {
        // The search for '=' starts after the seven letters of "max-age".
        at = text.find('=', at + 7);
        if (at != std::string::npos) {
          const char* start = text.c_str() + at + 1;
          char* end = nullptr;
          const double seconds = std::strtod(start, &end);
          // When no digits follow the '=', end equals start, maxAge stays 0 and Expires is tried
          // instead.
          if (end != start) maxAge = seconds;
        }
      }
    }
  }
  if (maxAge != 0) return Date::now().addingTimeInterval(maxAge);
  if (headers) {
    // An Expires value that none of the formatters can parse yields nullopt.
    if (auto expires = headers->value("Expires")) return dateFromRFC1123String(*expires);
  }
  return std::nullopt;
}

std::optional<Date> ASIHTTPRequest::dateFromRFC1123String(std::string_view text) {
  // A comma selects the weekday patterns, and exactly two colons select the patterns with seconds.
  // A value with one colon and no comma uses "dd MMM yyyy HH:mm z".
  const bool withWeekday = text.find(',') != std::string_view::npos;
  const bool withSeconds = std::count(text.begin(), text.end(), ':') == 2;
  return rfc1123Formatter(withWeekday, withSeconds).dateFromString(text);
}

void ASIHTTPRequest::parseMimeType(std::string* mimeType, NSStringEncoding* encoding,
                                   const std::optional<std::string>& contentType) {
  // Without a Content-Type, both outputs keep their previous values.
  if (!contentType) return;
  const std::string_view text = *contentType;
  const std::size_t semicolon = text.find(';');
  const std::string_view scanned = asi_request::trimSpaces(text.substr(0, semicolon));
  // With no semicolon, or nothing before it, the whole trimmed text becomes the type and the
  // encoding is left alone.
  if (scanned.empty() || semicolon == std::string_view::npos) {
    if (mimeType) *mimeType = std::string(asi_request::trimSpaces(text));
    return;
  }
  if (mimeType) *mimeType = std::string(scanned);
  // The charset is searched only after the first semicolon, and the match is case-sensitive. For
  // "text/html; charset=\"utf-8\"", the type is text/html and the name is utf-8.
  const std::size_t charset = text.find("charset=", semicolon);
  if (charset == std::string_view::npos) return;
  std::string_view name = text.substr(charset + 8);
  // The name stops at the next semicolon and is trimmed.
  name = asi_request::trimSpaces(name.substr(0, name.find(';')));
  // Quotes are removed only when the name both starts and ends with one.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) return;
  // A charset name that is unknown leaves the encoding output unchanged.
  const CFStringEncoding cfEncoding = CFStringConvertIANACharSetNameToEncoding(name);
  if (cfEncoding == kCFStringEncodingInvalidId) return;
  const NSStringEncoding found = CFStringConvertEncodingToNSStringEncoding(cfEncoding);
  if (found != kCFStringEncodingInvalidId && encoding) *encoding = found;
}

void ASIHTTPRequest::setDefaultCache(std::shared_ptr<ASICacheDelegate> cache) {
  ClassState& state = classState();
  // The default cache is set and read under the monitor, so readers always get a complete shared
  // pointer.
  std::lock_guard lock(state.monitor);
  state.defaultCache = std::move(cache);
}

std::shared_ptr<ASICacheDelegate> ASIHTTPRequest::defaultCache() {
  ClassState& state = classState();
  std::lock_guard lock(state.monitor);
  return state.defaultCache;
}

bool ASIHTTPRequest::isBandwidthThrottled() {
  // This and the bandwidth methods below all forward to the single shared ASIBandwidthThrottle.
  return ASIBandwidthThrottle::shared().isBandwidthThrottled();
}

unsigned long ASIHTTPRequest::maxBandwidthPerSecond() {
  return ASIBandwidthThrottle::shared().maxBandwidthPerSecond();
}

void ASIHTTPRequest::setMaxBandwidthPerSecond(unsigned long bytes) {
  ASIBandwidthThrottle::shared().setMaxBandwidthPerSecond(bytes);
}

unsigned long ASIHTTPRequest::averageBandwidthUsedPerSecond() {
  return ASIBandwidthThrottle::shared().averageBandwidthUsedPerSecond();
}

void ASIHTTPRequest::incrementBandwidthUsedInLastSecond(unsigned long bytes) {
  ASIBandwidthThrottle::shared().incrementBandwidthUsedInLastSecond(bytes);
}

void ASIHTTPRequest::setShouldThrottleBandwidthForWWAN(bool throttle) {
  ASIBandwidthThrottle::shared().setShouldThrottleBandwidthForWWAN(throttle);
}

void ASIHTTPRequest::throttleBandwidthForWWANUsingLimit(unsigned long limit) {
  ASIBandwidthThrottle::shared().throttleBandwidthForWWANUsingLimit(limit);
}

bool ASIHTTPRequest::removeFileAtPath(const std::string& path, Error* error) {
  // lstat, so that a dangling symbolic link counts as something to remove.
  struct stat info;
  // A path that cannot be lstat'ed is treated as already gone and counts as success.
  if (::lstat(path.c_str(), &info) != 0) return true;
  Error removeError;
  if (NSFileManager::defaultManager().removeItemAtPath(path, &removeError)) return true;
  // error may be null. When it is not, it is filled only on a failed removal, with the file
  // manager's error as the cause.
  if (error)
    *error = *asi_request::makeError(ASIFileManagementError,
                                     "Failed to delete file at path '" + path + "'", removeError);
  return false;
}

}  // namespace lumra
