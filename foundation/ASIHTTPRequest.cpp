#include "foundation/ASIHTTPRequest.h"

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
// Class-wide state

struct ASIHTTPRequest::ConnectionRecord {
  std::int64_t id = 0;
  std::string host;
  int port = 0;
  std::string scheme;
  // The requestID of the request using the connection; absent while it is free.
  std::optional<std::int64_t> request;
  // The stream that last used the connection.
  std::shared_ptr<CFReadStream> stream;
  Date expires;
};

struct ASIHTTPRequest::Blocks {
  Block started;
  HeadersBlock headersReceived;
  Block completion;
  Block failure;
  ProgressBlock bytesReceived;
  ProgressBlock bytesSent;
  SizeBlock downloadSizeIncremented;
  SizeBlock uploadSizeIncremented;
  DataBlock dataReceived;
  Block authenticationNeeded;
  Block proxyAuthenticationNeeded;
  Block requestRedirected;
};

struct ASIHTTPRequest::ClassState {
  ClassState() { sharedQueue.setMaxConcurrentOperationCount(4); }

  // The class monitor: network thread creation, the User-Agent, the default cache.
  std::recursive_mutex monitor;
  std::shared_ptr<NSThread> networkThread;
  std::optional<std::string> defaultUserAgent;
  std::shared_ptr<ASICacheDelegate> defaultCache;

  NSOperationQueue sharedQueue;
  std::atomic<TimeInterval> defaultTimeOutSeconds{10.0};

  // The connections lock: the pool, both counters and the count of scheduled streams.
  std::recursive_mutex connectionsLock;
  std::vector<std::shared_ptr<ConnectionRecord>> persistentConnectionsPool;
  std::int64_t nextConnectionNumberToCreate = 0;
  std::int64_t nextRequestID = 0;
  int runningRequestCount = 0;

  // Held while a progress value is handed on and while a finished stream is wrapped up.
  std::recursive_mutex progressLock;

  // One request at a time looks for credentials or asks for them, so that requests challenged
  // together find the first one's answer in the session store.
  std::recursive_mutex credentialsPromptLock;

  std::recursive_mutex sessionCredentialsLock;
  std::vector<ASICredentialRecord> sessionCredentials;
  std::vector<ASICredentialRecord> sessionProxyCredentials;

  std::recursive_mutex sessionCookiesLock;
  std::optional<std::vector<NSHTTPCookie>> sessionCookies;
};

ASIHTTPRequest::ClassState& ASIHTTPRequest::classState() {
  static NoDestructor<ClassState> state;
  return *state;
}

namespace {

constexpr std::size_t kFileChunkSize = 262144;
// The most memory set aside ahead for a body from its Content-Length.
constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{512} * 1024 * 1024;

std::shared_ptr<const Error> makeError(long code, std::string description) {
  return std::make_shared<const Error>(
      Error::withDescription(ASIHTTPRequestErrorDomain, code, std::move(description)));
}

std::shared_ptr<const Error> makeError(long code, std::string description,
                                       const Error& underlying) {
  Error e = Error::withDescription(ASIHTTPRequestErrorDomain, code, std::move(description));
  e.underlying = std::make_shared<const Error>(underlying);
  return std::make_shared<const Error>(std::move(e));
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A new unique path in the sandbox's temporary folder.
std::string uniqueTemporaryPath() {
  return StringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
}

std::optional<std::uint64_t> fileSize(const std::string& path, Error* error) {
  auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(path, error);
  if (!attributes) return std::nullopt;
  return (*attributes)[NSFileSize].uint64Value();
}

// Puts the file at source in place of destination in one step: rename(2) over it, so a reader
// sees the old file or the new one and a failure leaves the old one alone. Across file systems
// the bytes are first copied next to the destination, then renamed over it.
bool replaceFileAtomically(const std::string& source, const std::string& destination,
                           Error* error) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return true;
  int renameErrno = errno;
  if (renameErrno == EXDEV) {
    std::string staging = destination + "." + NSUUID().UUIDString() + ".partial";
    auto& files = NSFileManager::defaultManager();
    if (files.copyItemAtPath(source, staging, error)) {
      if (::rename(staging.c_str(), destination.c_str()) == 0) {
        files.removeItemAtPath(source);
        return true;
      }
      renameErrno = errno;
      files.removeItemAtPath(staging);
    } else {
      return false;
    }
  }
  SetError(error,
           Error::withDescription(NSPOSIXErrorDomain, renameErrno, std::strerror(renameErrno)));
  return false;
}

// The MIME types of /etc/mime.types, read once, with a few common types for a system without
// the file.
const std::unordered_map<std::string, std::string>& mimeTypesByExtension() {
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
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> words;
      std::size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
      }
      for (std::size_t w = 1; w < words.size(); ++w) types[lowercase(words[w])] = words[0];
    }
    return types;
  }());
  return *table;
}

// Formatters for the four HTTP date patterns, made on first use. A formatter locks itself, so
// threads may share them.
const NSDateFormatter& rfc1123Formatter(bool withWeekday, bool withSeconds) {
  static NoDestructor<std::unique_ptr<NSDateFormatter>> formatters[4];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 4; ++i) {
      auto formatter = std::make_unique<NSDateFormatter>();
      formatter->setLocale("en_US_POSIX");
      formatter->setTimeZone("GMT");
      std::string pattern =
          std::string(i & 1 ? "EEE, " : "") + "dd MMM yyyy HH:mm" + (i & 2 ? ":ss" : "") + " z";
      formatter->setDateFormat(pattern);
      *formatters[i] = std::move(formatter);
    }
  });
  return **formatters[(withWeekday ? 1 : 0) | (withSeconds ? 2 : 0)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared errors

const std::shared_ptr<const Error>& ASIHTTPRequest::requestTimedOutError() {
  static const std::shared_ptr<const Error> e =
      makeError(ASIRequestTimedOutErrorType, "The request timed out");
  return e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::authenticationError() {
  static const std::shared_ptr<const Error> e =
      makeError(ASIAuthenticationErrorType, "Authentication needed");
  return e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::requestCancelledError() {
  static const std::shared_ptr<const Error> e =
      makeError(ASIRequestCancelledErrorType, "The request was cancelled");
  return e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::unableToCreateRequestError() {
  static const std::shared_ptr<const Error> e =
      makeError(ASIUnableToCreateRequestErrorType, "Unable to create request (bad url?)");
  return e;
}

const std::shared_ptr<const Error>& ASIHTTPRequest::tooMuchRedirectionError() {
  static const std::shared_ptr<const Error> e = makeError(
      ASITooMuchRedirectionErrorType, "The request failed because it redirected too many times");
  return e;
}

// ---------------------------------------------------------------------------------------------
// Class services

std::shared_ptr<NSThread> ASIHTTPRequest::threadForRequest(const ASIHTTPRequest&) {
  ClassState& state = classState();
  std::lock_guard lock(state.monitor);
  if (!state.networkThread) {
    // The loop runs forever in the default mode; with nothing scheduled a pass simply waits.
    state.networkThread = NSThread::create(
        [] {
          std::shared_ptr<NSRunLoop> loop = NSRunLoop::currentRunLoop();
          const Date forever{std::numeric_limits<TimeInterval>::infinity()};
          for (;;) loop->runMode(NSDefaultRunLoopMode, forever);
        },
        "ASIHTTPRequest network thread");
    state.networkThread->start();
  }
  return state.networkThread;
}

NSOperationQueue& ASIHTTPRequest::sharedQueue() { return classState().sharedQueue; }

TimeInterval ASIHTTPRequest::defaultTimeOutSeconds() {
  return classState().defaultTimeOutSeconds.load();
}

void ASIHTTPRequest::setDefaultTimeOutSeconds(TimeInterval seconds) {
  classState().defaultTimeOutSeconds.store(seconds);
}

std::vector<ASICredentialRecord> ASIHTTPRequest::sessionCredentialsStore() {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  return state.sessionCredentials;
}

std::vector<ASICredentialRecord> ASIHTTPRequest::sessionProxyCredentialsStore() {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCredentialsLock);
  return state.sessionProxyCredentials;
}

namespace {

void storeRecord(std::vector<ASICredentialRecord>& store, const ASICredentialRecord& record) {
  auto same = std::find_if(store.begin(), store.end(), [&](const ASICredentialRecord& r) {
    return r.credentials == record.credentials;
  });
  if (same != store.end()) store.erase(same);
  store.push_back(record);
}

void removeRecord(std::vector<ASICredentialRecord>& store,
                  const std::shared_ptr<const Value::Dictionary>& credentials) {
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
    if (authenticationRealm && record.authenticationRealm &&
        *record.authenticationRealm != *authenticationRealm) {
      continue;
    }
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
  if (!state.sessionCookies) state.sessionCookies.emplace();
  return *state.sessionCookies;
}

void ASIHTTPRequest::setSessionCookies(std::optional<std::vector<NSHTTPCookie>> cookies) {
  ClassState& state = classState();
  std::lock_guard lock(state.sessionCookiesLock);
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
  if (state.defaultUserAgent) return state.defaultUserAgent;

  auto bundle = NSBundle::mainBundle();
  // The name's bytes go out as they are: the platform read them as Latin-1 and wrote the header
  // in Latin-1, which gives the same bytes.
  const std::string* name = bundle->objectForInfoDictionaryKey("CFBundleName").string();
  if (!name) return std::nullopt;
  const std::string* shortVersion =
      bundle->objectForInfoDictionaryKey("CFBundleShortVersionString").string();
  const std::string* bundleVersion = bundle->objectForInfoDictionaryKey("CFBundleVersion").string();
  std::string version;
  if (shortVersion) {
    version = *shortVersion;
    if (bundleVersion && *bundleVersion != *shortVersion) version += " rv:" + *bundleVersion;
  } else if (bundleVersion) {
    version = *bundleVersion;
  }
  UIDevice& device = UIDevice::currentDevice();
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
  if (!NSFileManager::defaultManager().fileExistsAtPath(path)) return std::nullopt;
  const auto& types = mimeTypesByExtension();
  auto it = types.find(lowercase(PathExtension(path)));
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
  if (maxAge == 0 && headers) {
    if (auto cacheControl = headers->value("Cache-Control")) {
      const std::string text = lowercase(*cacheControl);
      std::size_t at = text.find("max-age");
      if (at != std::string::npos) {
        at = text.find('=', at + 7);
        if (at != std::string::npos) {
          const char* start = text.c_str() + at + 1;
          char* end = nullptr;
          const double seconds = std::strtod(start, &end);
          if (end != start) maxAge = seconds;
        }
      }
    }
  }
  if (maxAge != 0) return Date::now().addingTimeInterval(maxAge);
  if (headers) {
    if (auto expires = headers->value("Expires")) return dateFromRFC1123String(*expires);
  }
  return std::nullopt;
}

std::optional<Date> ASIHTTPRequest::dateFromRFC1123String(std::string_view text) {
  const bool withWeekday = text.find(',') != std::string_view::npos;
  const bool withSeconds = std::count(text.begin(), text.end(), ':') == 2;
  return rfc1123Formatter(withWeekday, withSeconds).dateFromString(text);
}

void ASIHTTPRequest::parseMimeType(std::string* mimeType, NSStringEncoding* encoding,
                                   const std::optional<std::string>& contentType) {
  if (!contentType) return;
  const std::string_view text = *contentType;
  const std::size_t semicolon = text.find(';');
  const std::string_view scanned = trimSpaces(text.substr(0, semicolon));
  if (scanned.empty() || semicolon == std::string_view::npos) {
    if (mimeType) *mimeType = std::string(trimSpaces(text));
    return;
  }
  if (mimeType) *mimeType = std::string(scanned);
  const std::size_t charset = text.find("charset=", semicolon);
  if (charset == std::string_view::npos) return;
  std::string_view name = text.substr(charset + 8);
  name = trimSpaces(name.substr(0, name.find(';')));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) return;
  const CFStringEncoding cfEncoding = CFStringConvertIANACharSetNameToEncoding(name);
  if (cfEncoding == kCFStringEncodingInvalidId) return;
  const NSStringEncoding found = CFStringConvertEncodingToNSStringEncoding(cfEncoding);
  if (found != kCFStringEncodingInvalidId && encoding) *encoding = found;
}

void ASIHTTPRequest::setDefaultCache(std::shared_ptr<ASICacheDelegate> cache) {
  ClassState& state = classState();
  std::lock_guard lock(state.monitor);
  state.defaultCache = std::move(cache);
}

std::shared_ptr<ASICacheDelegate> ASIHTTPRequest::defaultCache() {
  ClassState& state = classState();
  std::lock_guard lock(state.monitor);
  return state.defaultCache;
}

bool ASIHTTPRequest::isBandwidthThrottled() {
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
  if (::lstat(path.c_str(), &info) != 0) return true;
  Error removeError;
  if (NSFileManager::defaultManager().removeItemAtPath(path, &removeError)) return true;
  if (error)
    *error = *makeError(ASIFileManagementError, "Failed to delete file at path '" + path + "'",
                        removeError);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Creation and copies

ASIHTTPRequest::ASIHTTPRequest(std::optional<NSURL> url)
    : timeOutSeconds(defaultTimeOutSeconds()),
      url_(std::move(url)),
      blocks_(std::make_unique<Blocks>()),
      runLoopMode_(NSDefaultRunLoopMode) {
  downloadCache = defaultCache();
}

ASIHTTPRequest::~ASIHTTPRequest() {
  // Nothing can report any more: close what is open and remove this request's own files.
  if (statusTimer_) statusTimer_->invalidate();
  if (readStream_) {
    readStream_->setClient(0, nullptr);
    readStream_->close();
  }
  if (postBodyReadStream_) postBodyReadStream_->close();
  if (postBodyWriteStream_) postBodyWriteStream_->close();
  if (fileDownloadOutputStream_) fileDownloadOutputStream_->close();
  if (inflatedFileDownloadOutputStream_) inflatedFileDownloadOutputStream_->close();
  auto& files = NSFileManager::defaultManager();
  if (!downloadComplete_ && temporaryFileDownloadPath_ && !allowResumeForFileDownloads) {
    files.removeItemAtPath(*temporaryFileDownloadPath_);
  }
  if (temporaryUncompressedDataDownloadPath_) {
    files.removeItemAtPath(*temporaryUncompressedDataDownloadPath_);
  }
  if (didCreateTemporaryPostDataFile_) {
    if (postBodyFilePath_) files.removeItemAtPath(*postBodyFilePath_);
    if (compressedPostBodyFilePath_) files.removeItemAtPath(*compressedPostBodyFilePath_);
  }
  releaseBlocksOnMainThread();
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::requestWithURL(std::optional<NSURL> url) {
  return std::make_shared<ASIHTTPRequest>(std::move(url));
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::requestWithURLUsingCache(
    std::optional<NSURL> url, const std::shared_ptr<ASICacheDelegate>& cache) {
  return requestWithURLUsingCacheAndCachePolicy(std::move(url), cache, 0);
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::requestWithURLUsingCacheAndCachePolicy(
    std::optional<NSURL> url, const std::shared_ptr<ASICacheDelegate>& cache, int policy) {
  auto request = requestWithURL(std::move(url));
  request->downloadCache = cache;
  request->cachePolicy = policy;
  return request;
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::newRequestWithURL(std::optional<NSURL> url) const {
  return std::make_shared<ASIHTTPRequest>(std::move(url));
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::self() {
  return std::static_pointer_cast<ASIHTTPRequest>(shared_from_this());
}

bool ASIHTTPRequest::hasMainRequest() const { return !mainRequest.expired(); }

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::copyWithZone() const {
  std::lock_guard lock(cancelledLock);
  auto copy = newRequestWithURL(url_);
  copy->delegate_ = delegate_;
  copy->setRequestMethod(requestMethod_);
  copy->postBody = postBody;
  copy->shouldStreamPostDataFromDisk = shouldStreamPostDataFromDisk;
  copy->postBodyFilePath_ = postBodyFilePath_;
  copy->requestHeaders = requestHeaders;
  copy->requestCookies = requestCookies;
  copy->useCookiePersistence = useCookiePersistence;
  copy->useKeychainPersistence = useKeychainPersistence;
  copy->useSessionPersistence = useSessionPersistence;
  copy->allowCompressedResponse = allowCompressedResponse;
  copy->downloadDestinationPath = downloadDestinationPath;
  copy->temporaryFileDownloadPath_ = temporaryFileDownloadPath_;
  copy->username = username;
  copy->password = password;
  copy->domain = domain;
  copy->proxyUsername = proxyUsername;
  copy->proxyPassword = proxyPassword;
  copy->proxyDomain = proxyDomain;
  copy->proxyHost = proxyHost;
  copy->proxyPort = proxyPort;
  copy->proxyType = proxyType;
  copy->uploadProgressDelegate_ = uploadProgressDelegate_;
  copy->downloadProgressDelegate_ = downloadProgressDelegate_;
  copy->shouldPresentAuthenticationDialog = shouldPresentAuthenticationDialog;
  copy->shouldPresentProxyAuthenticationDialog = shouldPresentProxyAuthenticationDialog;
  copy->postLength_ = postLength_;
  copy->haveBuiltPostBody_ = haveBuiltPostBody_;
  copy->didStartSelector = didStartSelector;
  copy->didFinishSelector = didFinishSelector;
  copy->didFailSelector = didFailSelector;
  copy->timeOutSeconds = timeOutSeconds;
  copy->shouldResetDownloadProgress = shouldResetDownloadProgress;
  copy->shouldResetUploadProgress = shouldResetUploadProgress;
  copy->showAccurateProgress = showAccurateProgress;
  copy->defaultResponseEncoding = defaultResponseEncoding;
  copy->allowResumeForFileDownloads = allowResumeForFileDownloads;
  copy->userInfo = userInfo;
  copy->tag = tag;
  copy->useHTTPVersionOne = useHTTPVersionOne;
  copy->shouldRedirect = shouldRedirect;
  copy->validatesSecureCertificate = validatesSecureCertificate;
  copy->PACurl = PACurl;
  copy->shouldPresentCredentialsBeforeChallenge = shouldPresentCredentialsBeforeChallenge;
  copy->numberOfTimesToRetryOnTimeout = numberOfTimesToRetryOnTimeout;
  copy->shouldUseRFC2616RedirectBehaviour = shouldUseRFC2616RedirectBehaviour;
  copy->shouldAttemptPersistentConnection = shouldAttemptPersistentConnection;
  copy->persistentConnectionTimeoutSeconds = persistentConnectionTimeoutSeconds;
  copy->authenticationScheme = authenticationScheme;
  return copy;
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::HEADRequest() const {
  std::lock_guard lock(cancelledLock);
  auto head = newRequestWithURL(url_);
  head->mainRequest = std::const_pointer_cast<ASIHTTPRequest>(
      std::static_pointer_cast<const ASIHTTPRequest>(shared_from_this()));
  head->setRequestMethod("HEAD");
  head->requestHeaders = requestHeaders;
  head->requestCookies = requestCookies;
  head->useCookiePersistence = useCookiePersistence;
  head->useKeychainPersistence = useKeychainPersistence;
  head->useSessionPersistence = useSessionPersistence;
  head->allowCompressedResponse = allowCompressedResponse;
  head->username = username;
  head->password = password;
  head->domain = domain;
  head->proxyUsername = proxyUsername;
  head->proxyPassword = proxyPassword;
  head->proxyDomain = proxyDomain;
  head->proxyHost = proxyHost;
  head->proxyPort = proxyPort;
  head->proxyType = proxyType;
  head->shouldPresentAuthenticationDialog = shouldPresentAuthenticationDialog;
  head->shouldPresentProxyAuthenticationDialog = shouldPresentProxyAuthenticationDialog;
  head->timeOutSeconds = timeOutSeconds;
  head->useHTTPVersionOne = useHTTPVersionOne;
  head->validatesSecureCertificate = validatesSecureCertificate;
  head->PACurl = PACurl;
  head->shouldPresentCredentialsBeforeChallenge = shouldPresentCredentialsBeforeChallenge;
  head->numberOfTimesToRetryOnTimeout = numberOfTimesToRetryOnTimeout;
  head->shouldUseRFC2616RedirectBehaviour = shouldUseRFC2616RedirectBehaviour;
  head->shouldAttemptPersistentConnection = shouldAttemptPersistentConnection;
  head->persistentConnectionTimeoutSeconds = persistentConnectionTimeoutSeconds;
  return head;
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::optional<NSURL> ASIHTTPRequest::url() const {
  std::lock_guard lock(cancelledLock);
  return url_;
}

void ASIHTTPRequest::setURL(std::optional<NSURL> newURL) {
  std::lock_guard lock(cancelledLock);
  if (newURL == url_) return;
  url_ = std::move(newURL);
  request_.reset();
  requestAuthentication_.reset();
  proxyAuthentication_.reset();
  redirectURL_.reset();
}

std::string ASIHTTPRequest::requestMethod() const {
  std::lock_guard lock(cancelledLock);
  return requestMethod_;
}

void ASIHTTPRequest::setRequestMethod(std::string method) {
  std::lock_guard lock(cancelledLock);
  if (method == requestMethod_) return;
  requestMethod_ = std::move(method);
  if (requestMethod_ == "POST" || requestMethod_ == "PUT" || !postBody.empty() ||
      postBodyFilePath_) {
    shouldAttemptPersistentConnection = false;
  }
}

std::shared_ptr<ASIHTTPRequestDelegate> ASIHTTPRequest::delegate() const {
  std::lock_guard lock(cancelledLock);
  return delegate_.lock();
}

void ASIHTTPRequest::setDelegate(std::weak_ptr<ASIHTTPRequestDelegate> delegate) {
  std::lock_guard lock(cancelledLock);
  delegate_ = std::move(delegate);
}

std::shared_ptr<ASIRequestQueue> ASIHTTPRequest::queue() const {
  std::lock_guard lock(cancelledLock);
  return queue_;
}

void ASIHTTPRequest::setQueue(std::shared_ptr<ASIRequestQueue> queue) {
  std::lock_guard lock(cancelledLock);
  queue_ = std::move(queue);
}

std::shared_ptr<ASIProgressDelegate> ASIHTTPRequest::uploadProgressDelegate() const {
  std::lock_guard lock(cancelledLock);
  return uploadProgressDelegate_.lock();
}

void ASIHTTPRequest::setUploadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate) {
  std::lock_guard lock(cancelledLock);
  uploadProgressDelegate_ = std::move(delegate);
}

std::shared_ptr<ASIProgressDelegate> ASIHTTPRequest::downloadProgressDelegate() const {
  std::lock_guard lock(cancelledLock);
  return downloadProgressDelegate_.lock();
}

void ASIHTTPRequest::setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate) {
  std::lock_guard lock(cancelledLock);
  downloadProgressDelegate_ = std::move(delegate);
}

void ASIHTTPRequest::setStartedBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->started = std::move(block);
}
void ASIHTTPRequest::setHeadersReceivedBlock(HeadersBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->headersReceived = std::move(block);
}
void ASIHTTPRequest::setCompletionBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->completion = std::move(block);
}
void ASIHTTPRequest::setFailedBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->failure = std::move(block);
}
void ASIHTTPRequest::setBytesReceivedBlock(ProgressBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->bytesReceived = std::move(block);
}
void ASIHTTPRequest::setBytesSentBlock(ProgressBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->bytesSent = std::move(block);
}
void ASIHTTPRequest::setDownloadSizeIncrementedBlock(SizeBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->downloadSizeIncremented = std::move(block);
}
void ASIHTTPRequest::setUploadSizeIncrementedBlock(SizeBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->uploadSizeIncremented = std::move(block);
}
void ASIHTTPRequest::setDataReceivedBlock(DataBlock block) {
  std::lock_guard lock(cancelledLock);
  blocks_->dataReceived = std::move(block);
}
void ASIHTTPRequest::setAuthenticationNeededBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->authenticationNeeded = std::move(block);
}
void ASIHTTPRequest::setProxyAuthenticationNeededBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->proxyAuthenticationNeeded = std::move(block);
}
void ASIHTTPRequest::setRequestRedirectedBlock(Block block) {
  std::lock_guard lock(cancelledLock);
  blocks_->requestRedirected = std::move(block);
}

bool ASIHTTPRequest::isCancelled() const {
  std::lock_guard lock(cancelledLock);
  return cancelled_;
}

std::shared_ptr<const Error> ASIHTTPRequest::error() const {
  std::lock_guard lock(cancelledLock);
  return error_;
}

std::optional<HTTPHeaders> ASIHTTPRequest::responseHeaders() const {
  std::lock_guard lock(cancelledLock);
  return responseHeaders_;
}

int ASIHTTPRequest::responseStatusCode() const {
  std::lock_guard lock(cancelledLock);
  return responseStatusCode_;
}

std::string ASIHTTPRequest::responseStatusMessage() const {
  std::lock_guard lock(cancelledLock);
  return responseStatusMessage_;
}

std::vector<NSHTTPCookie> ASIHTTPRequest::responseCookies() const {
  std::lock_guard lock(cancelledLock);
  return responseCookies_;
}

NSStringEncoding ASIHTTPRequest::responseEncoding() const {
  std::lock_guard lock(cancelledLock);
  return responseEncoding_;
}

std::optional<Data> ASIHTTPRequest::rawResponseData() const {
  std::lock_guard lock(cancelledLock);
  return rawResponseData_;
}

std::optional<Data> ASIHTTPRequest::responseData() const {
  std::lock_guard lock(cancelledLock);
  if (rawResponseData_ && isResponseCompressed() && shouldWaitToInflateCompressedResponses) {
    if (rawResponseData_->empty()) return Data();
    return ASIDataDecompressor::uncompressData(*rawResponseData_);
  }
  return rawResponseData_;
}

std::optional<std::string> ASIHTTPRequest::responseString() const {
  std::optional<Data> data = responseData();
  if (!data) return std::nullopt;
  return StringWithData(*data, responseEncoding());
}

bool ASIHTTPRequest::isResponseCompressed() const {
  std::lock_guard lock(cancelledLock);
  if (!responseHeaders_) return false;
  auto encoding = responseHeaders_->value("Content-Encoding");
  return encoding && encoding->find("gzip") != std::string::npos;
}

std::optional<NSURL> ASIHTTPRequest::originalURL() const {
  std::lock_guard lock(cancelledLock);
  return originalURL_;
}
std::optional<NSURL> ASIHTTPRequest::redirectURL() const {
  std::lock_guard lock(cancelledLock);
  return redirectURL_;
}
std::uint64_t ASIHTTPRequest::contentLength() const {
  std::lock_guard lock(cancelledLock);
  return contentLength_;
}
std::uint64_t ASIHTTPRequest::partialDownloadSize() const {
  std::lock_guard lock(cancelledLock);
  return partialDownloadSize_;
}
std::uint64_t ASIHTTPRequest::totalBytesRead() const {
  std::lock_guard lock(cancelledLock);
  return totalBytesRead_;
}
std::uint64_t ASIHTTPRequest::totalBytesSent() const {
  std::lock_guard lock(cancelledLock);
  return totalBytesSent_;
}
std::uint64_t ASIHTTPRequest::postLength() const {
  std::lock_guard lock(cancelledLock);
  return postLength_;
}
bool ASIHTTPRequest::complete() const {
  std::lock_guard lock(cancelledLock);
  return complete_;
}
bool ASIHTTPRequest::inProgress() const {
  std::lock_guard lock(cancelledLock);
  return inProgress_;
}
bool ASIHTTPRequest::isSynchronous() const {
  std::lock_guard lock(cancelledLock);
  return isSynchronous_;
}
bool ASIHTTPRequest::downloadComplete() const {
  std::lock_guard lock(cancelledLock);
  return downloadComplete_;
}
bool ASIHTTPRequest::didUseCachedResponse() const {
  std::lock_guard lock(cancelledLock);
  return didUseCachedResponse_;
}
bool ASIHTTPRequest::haveBuiltPostBody() const {
  std::lock_guard lock(cancelledLock);
  return haveBuiltPostBody_;
}
int ASIHTTPRequest::retryCount() const {
  std::lock_guard lock(cancelledLock);
  return retryCount_;
}
int ASIHTTPRequest::redirectCount() const {
  std::lock_guard lock(cancelledLock);
  return redirectCount_;
}
int ASIHTTPRequest::authenticationNeeded() const {
  std::lock_guard lock(cancelledLock);
  return authenticationNeeded_;
}
int ASIHTTPRequest::authenticationRetryCount() const {
  std::lock_guard lock(cancelledLock);
  return authenticationRetryCount_;
}
int ASIHTTPRequest::proxyAuthenticationRetryCount() const {
  std::lock_guard lock(cancelledLock);
  return proxyAuthenticationRetryCount_;
}
std::shared_ptr<const Value::Dictionary> ASIHTTPRequest::requestCredentials() const {
  std::lock_guard lock(cancelledLock);
  return requestCredentials_;
}
std::shared_ptr<const Value::Dictionary> ASIHTTPRequest::proxyCredentials() const {
  std::lock_guard lock(cancelledLock);
  return proxyCredentials_;
}
std::optional<std::int64_t> ASIHTTPRequest::requestID() const {
  std::lock_guard lock(cancelledLock);
  return requestID_;
}
std::optional<std::int64_t> ASIHTTPRequest::connectionID() const {
  std::lock_guard lock(cancelledLock);
  if (!connectionInfo_) return std::nullopt;
  return connectionInfo_->id;
}
std::optional<std::string> ASIHTTPRequest::temporaryFileDownloadPath() const {
  std::lock_guard lock(cancelledLock);
  return temporaryFileDownloadPath_;
}
void ASIHTTPRequest::setTemporaryFileDownloadPath(std::optional<std::string> path) {
  std::lock_guard lock(cancelledLock);
  temporaryFileDownloadPath_ = std::move(path);
}
std::optional<std::string> ASIHTTPRequest::temporaryUncompressedDataDownloadPath() const {
  std::lock_guard lock(cancelledLock);
  return temporaryUncompressedDataDownloadPath_;
}
void ASIHTTPRequest::setTemporaryUncompressedDataDownloadPath(std::optional<std::string> path) {
  std::lock_guard lock(cancelledLock);
  temporaryUncompressedDataDownloadPath_ = std::move(path);
}
std::optional<std::string> ASIHTTPRequest::postBodyFilePath() const {
  std::lock_guard lock(cancelledLock);
  return postBodyFilePath_;
}

void ASIHTTPRequest::setPostLength(std::uint64_t length) {
  std::lock_guard lock(cancelledLock);
  postLength_ = length;
}
void ASIHTTPRequest::setHaveBuiltPostBody(bool built) {
  std::lock_guard lock(cancelledLock);
  haveBuiltPostBody_ = built;
}
void ASIHTTPRequest::setPostBodyFilePath(std::optional<std::string> path) {
  std::lock_guard lock(cancelledLock);
  postBodyFilePath_ = std::move(path);
}
void ASIHTTPRequest::setDidCreateTemporaryPostDataFile(bool created) {
  std::lock_guard lock(cancelledLock);
  didCreateTemporaryPostDataFile_ = created;
}

// ---------------------------------------------------------------------------------------------
// Building the body and the headers

void ASIHTTPRequest::addRequestHeader(const std::string& header, const std::string& value) {
  std::lock_guard lock(cancelledLock);
  requestHeaders.set(header, value);
}

void ASIHTTPRequest::setupPostBody() {
  std::lock_guard lock(cancelledLock);
  if (shouldStreamPostDataFromDisk) {
    if (!postBodyFilePath_) {
      postBodyFilePath_ = uniqueTemporaryPath();
      didCreateTemporaryPostDataFile_ = true;
    }
    if (!postBodyWriteStream_) {
      postBodyWriteStream_ = NSOutputStream::outputStreamToFileAtPath(*postBodyFilePath_, false);
      postBodyWriteStream_->open();
    }
  }
}

void ASIHTTPRequest::appendPostData(const Data& data) {
  std::lock_guard lock(cancelledLock);
  setupPostBody();
  if (data.empty()) return;
  if (shouldStreamPostDataFromDisk) {
    writeToFile(postBodyWriteStream_, *postBodyFilePath_, data);
  } else {
    postBody.insert(postBody.end(), data.begin(), data.end());
  }
}

void ASIHTTPRequest::appendPostDataFromFile(const std::string& file) {
  std::lock_guard lock(cancelledLock);
  setupPostBody();
  auto stream = NSInputStream::inputStreamWithFileAtPath(file);
  stream->open();
  Data chunk(kFileChunkSize);
  for (;;) {
    const ssize_t n = stream->read(chunk.data(), chunk.size());
    if (n <= 0) break;
    if (shouldStreamPostDataFromDisk) {
      if (!writeToFile(postBodyWriteStream_, *postBodyFilePath_,
                       std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)))) {
        break;
      }
    } else {
      postBody.insert(postBody.end(), chunk.begin(), chunk.begin() + n);
    }
  }
  stream->close();
}

bool ASIHTTPRequest::writeToFile(const std::shared_ptr<NSOutputStream>& stream,
                                 const std::string& path, std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = stream->write(data.data() + written, data.size() - written);
    if (n <= 0) {
      // A short file would go out or be moved into place as if it were whole.
      Error cause = stream->streamError().value_or(
          Error::withDescription(NSPOSIXErrorDomain, EIO, "write failed"));
      failWithError(makeError(ASIFileManagementError,
                              "Failed to write to file at path '" + path + "'", cause));
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void ASIHTTPRequest::buildPostBody() {
  std::lock_guard lock(cancelledLock);
  buildPostBodyLocked();
}

void ASIHTTPRequest::buildPostBodyLocked() {
  if (haveBuiltPostBody_) return;
  if (postBodyFilePath_) {
    if (postBodyWriteStream_) {
      postBodyWriteStream_->close();
      postBodyWriteStream_.reset();
    }
    std::string path = *postBodyFilePath_;
    if (shouldCompressRequestBody) {
      if (!compressedPostBodyFilePath_) {
        compressedPostBodyFilePath_ = uniqueTemporaryPath();
        Error error;
        if (!ASIDataCompressor::compressDataFromFile(*postBodyFilePath_,
                                                     *compressedPostBodyFilePath_, &error)) {
          failWithError(std::make_shared<const Error>(std::move(error)));
          return;
        }
      }
      path = *compressedPostBodyFilePath_;
    }
    Error error;
    std::optional<std::uint64_t> size = fileSize(path, &error);
    if (!size) {
      failWithError(makeError(ASIFileManagementError,
                              "Failed to get attributes for file at path '" + path + "'", error));
      return;
    }
    postLength_ = *size;
  } else if (shouldCompressRequestBody) {
    Error error;
    error.code = 0;
    std::optional<Data> compressed = ASIDataCompressor::compressData(postBody, &error);
    if (!compressed && error.code != 0) {
      failWithError(std::make_shared<const Error>(std::move(error)));
      return;
    }
    compressedPostBody_ = compressed.value_or(Data());
    postLength_ = compressedPostBody_.size();
  } else {
    postLength_ = postBody.size();
  }
  if (postLength_ > 0) {
    if (requestMethod_ == "GET" || requestMethod_ == "DELETE" || requestMethod_ == "HEAD") {
      setRequestMethod("POST");
    }
    requestHeaders.set("Content-Length", std::to_string(postLength_));
  }
  haveBuiltPostBody_ = true;
}

void ASIHTTPRequest::buildRequestHeaders() {
  std::lock_guard lock(cancelledLock);
  if (haveBuiltRequestHeaders_) return;
  haveBuiltRequestHeaders_ = true;
  if (auto main = mainRequest.lock()) {
    const HTTPHeaders mainHeaders = [&] {
      std::lock_guard mainLock(main->cancelledLock);
      return main->requestHeaders;
    }();
    for (const auto& [name, value] : mainHeaders) requestHeaders.set(name, value);
    return;
  }
  applyCookieHeader();
  if (!requestHeaders.contains("User-Agent")) {
    std::optional<std::string> agent = userAgent ? userAgent : defaultUserAgentString();
    if (agent) requestHeaders.set("User-Agent", *agent);
  }
  if (allowCompressedResponse) requestHeaders.set("Accept-Encoding", "gzip");
  if (shouldCompressRequestBody) requestHeaders.set("Content-Encoding", "gzip");
  updatePartialDownloadSize();
  if (partialDownloadSize_ > 0) {
    requestHeaders.set("Range", "bytes=" + std::to_string(partialDownloadSize_) + "-");
  }
}

void ASIHTTPRequest::applyCookieHeader() {
  if (useCookiePersistence && url_) {
    for (NSHTTPCookie& cookie :
         NSHTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(*url_)) {
      requestCookies.push_back(std::move(cookie));
    }
  }
  std::vector<NSHTTPCookie> cookies;
  if (auto main = mainRequest.lock()) {
    std::lock_guard mainLock(main->cancelledLock);
    cookies = main->requestCookies;
  } else {
    cookies = requestCookies;
  }
  if (cookies.empty()) return;
  std::string header;
  for (const NSHTTPCookie& cookie : cookies) {
    if (!header.empty()) header += "; ";
    header += cookie.name() + "=" + cookie.value();
  }
  requestHeaders.set("Cookie", header);
}

void ASIHTTPRequest::updatePartialDownloadSize() {
  auto& files = NSFileManager::defaultManager();
  if (allowResumeForFileDownloads && downloadDestinationPath && temporaryFileDownloadPath_ &&
      files.fileExistsAtPath(*temporaryFileDownloadPath_)) {
    Error error;
    std::optional<std::uint64_t> size = fileSize(*temporaryFileDownloadPath_, &error);
    if (!size) {
      failWithError(makeError(
          ASIFileManagementError,
          "Failed to get attributes for file at path '" + *temporaryFileDownloadPath_ + "'",
          error));
      return;
    }
    partialDownloadSize_ = *size;
  }
}

void ASIHTTPRequest::applyAuthorizationHeader() {
  if (!shouldPresentCredentialsBeforeChallenge) return;
  if (!requestHeaders.contains("Authorization")) {
    if (username && password && authenticationScheme == kCFHTTPAuthenticationSchemeBasic) {
      const std::string pair = *username + ":" + *password;
      requestHeaders.set("Authorization", "Basic " + base64forData(DataFromString(pair)));
    } else if (useSessionPersistence) {
      std::optional<ASICredentialRecord> record = findSessionAuthenticationCredentials();
      if (record && record->credentials) {
        if (record->authentication) {
          if (request_ && CFHTTPMessageApplyCredentialDictionary(*request_, record->authentication,
                                                                 *record->credentials)) {
            authenticationScheme = record->authenticationScheme;
          } else {
            removeAuthenticationCredentialsFromSessionStore(record->credentials);
          }
        } else {
          // A Basic header sent before any challenge and accepted is sent the same way again.
          const std::string* user = (*record->credentials)[kCFHTTPAuthenticationUsername].string();
          const std::string* pass = (*record->credentials)[kCFHTTPAuthenticationPassword].string();
          if (user && pass) {
            requestHeaders.set("Authorization",
                               "Basic " + base64forData(DataFromString(*user + ":" + *pass)));
            authenticationScheme = kCFHTTPAuthenticationSchemeBasic;
          }
        }
      }
    }
  }
  if (useSessionPersistence) {
    std::optional<ASICredentialRecord> proxyRecord = findSessionProxyAuthenticationCredentials();
    if (proxyRecord && proxyRecord->credentials && proxyRecord->authentication) {
      if (!request_ || !CFHTTPMessageApplyCredentialDictionary(
                           *request_, proxyRecord->authentication, *proxyRecord->credentials)) {
        removeProxyAuthenticationCredentialsFromSessionStore(proxyRecord->credentials);
      }
    }
  }
}

// The credentials of a Basic header sent before any challenge that the server accepted, kept
// for the session.
void ASIHTTPRequest::storeSessionBasicCredentials() {
  if (authenticationNeeded_ != 0 || requestAuthentication_ ||
      authenticationScheme != kCFHTTPAuthenticationSchemeBasic || !username || !password ||
      !useSessionPersistence) {
    return;
  }
  auto credentials = std::make_shared<Value::Dictionary>();
  credentials->set(kCFHTTPAuthenticationUsername, *username);
  credentials->set(kCFHTTPAuthenticationPassword, *password);
  ASICredentialRecord record;
  record.credentials = credentials;
  record.url = url_;
  record.authenticationScheme = kCFHTTPAuthenticationSchemeBasic;
  storeAuthenticationCredentialsInSessionStore(record);
}

bool ASIHTTPRequest::configureProxies() {
  if (isPACFileRequest || proxyHost || proxyPort != 0) return true;
  if (!url_) return true;
  if (!PACurl) {
    Error error;
    std::optional<Value::Array> proxies =
        CFNetworkCopyProxiesForURL(*url_, CFNetworkCopySystemProxySettings(), &error);
    if (!proxies) {
      destroyReadStream();
      failWithError(makeError(ASIInternalErrorWhileBuildingRequestType,
                              "Unable to obtain information on proxy servers needed for request"));
      return false;
    }
    if (proxies->empty()) return true;
    const Value& first = (*proxies)[0];
    const std::string type = first[kCFProxyTypeKey].stringValue();
    if (type == kCFProxyTypeAutoConfigurationURL) {
      PACurl = NSURL::URLWithString(first[kCFProxyAutoConfigurationURLKey].stringValue());
    } else {
      if (type != kCFProxyTypeNone) {
        proxyHost = first[kCFProxyHostNameKey].stringValue();
        proxyPort = static_cast<int>(first[kCFProxyPortNumberKey].int64Value());
        proxyType = type;
      }
      return true;
    }
  }
  // Proxy auto-configuration scripts are downloaded code and this system does not run them:
  // the request goes without a proxy, as it would when a script fails.
  return true;
}

// ---------------------------------------------------------------------------------------------
// Running

void ASIHTTPRequest::startAsynchronous() { sharedQueue().addOperation(self()); }

void ASIHTTPRequest::start() {
  {
    std::lock_guard lock(cancelledLock);
    inProgress_ = true;
  }
  setExecuting(true);
  std::shared_ptr<ASIHTTPRequest> request = self();
  performOnThread(
      threadForRequest(*this), [request] { request->main(); }, false);
}

void ASIHTTPRequest::startSynchronous() {
  bool skip;
  {
    std::lock_guard lock(cancelledLock);
    isSynchronous_ = true;
    runLoopMode_ = ASIHTTPRequestRunLoopMode;
    inProgress_ = true;
    skip = cancelled_ || complete_;
  }
  setExecuting(true);
  if (!skip) {
    main();
    std::shared_ptr<NSRunLoop> loop = NSRunLoop::currentRunLoop();
    while (!complete()) {
      loop->runMode(ASIHTTPRequestRunLoopMode, Date::now().addingTimeInterval(0.001));
    }
  }
  std::lock_guard lock(cancelledLock);
  inProgress_ = false;
}

void ASIHTTPRequest::main() {
  std::unique_lock lock(cancelledLock);
  requestThread_ = NSThread::currentThread();
  if (error_) {
    complete_ = true;
    markAsFinished();
    return;
  }
  complete_ = false;
  didUseCachedResponse_ = false;
  if (!url_) {
    failWithError(unableToCreateRequestError());
    return;
  }
  if (!hasMainRequest()) {
    buildPostBody();
    if (error_) return;
  }
  if (requestMethod_ != "GET") downloadCache.reset();

  request_ = CFHTTPMessageCreateRequest(requestMethod_, *url_,
                                        useHTTPVersionOne ? kCFHTTPVersion1_0 : kCFHTTPVersion1_1);
  if (!request_) {
    failWithError(unableToCreateRequestError());
    return;
  }
  if (auto main = mainRequest.lock()) main->buildRequestHeaders();
  buildRequestHeaders();
  if (error_) return;

  if (auto cache = downloadCache.lock()) {
    if (cachePolicy == 0) cachePolicy = cache->defaultCachePolicy();
    if (cache->canUseCachedDataForRequest(*this)) {
      useDataFromCache();
      return;
    }
    if (cachePolicy & (ASICachePolicyAskServerIfStale | ASICachePolicyAskServer)) {
      if (auto cached = cache->cachedResponseHeadersForURL(*url_)) {
        // Stored names keep the server's spelling ("ETag", "Etag", ...).
        for (const auto& entry : *cached) {
          if (HTTPHeaderNameEquals(entry.key, "Etag")) {
            requestHeaders.set("If-None-Match", entry.value.stringValue());
          } else if (HTTPHeaderNameEquals(entry.key, "Last-Modified")) {
            requestHeaders.set("If-Modified-Since", entry.value.stringValue());
          }
        }
      }
    }
  }

  applyAuthorizationHeader();
  for (const auto& [name, value] : requestHeaders) {
    if (!request_->setHeaderFieldValue(name, value)) {
      // CR, LF or NUL would end the header early and let the text forge lines of its own.
      failWithError(makeError(ASIInternalErrorWhileBuildingRequestType,
                              "Invalid request header '" + name + "'"));
      return;
    }
  }
  if (configureProxies()) startRequest();
}

void ASIHTTPRequest::startRequest() {
  if (cancelled_) return;
  {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request] { request->reportStarted(); });
  }
  downloadComplete_ = false;
  complete_ = false;
  totalBytesRead_ = 0;
  lastBytesRead_ = 0;
  if (redirectCount_ == 0) originalURL_ = url_;
  if (lastBytesSent_ > 0) removeUploadProgressSoFar();
  lastBytesSent_ = 0;
  contentLength_ = 0;
  responseHeaders_.reset();
  if (!downloadDestinationPath) rawResponseData_ = Data();
  readStreamIsScheduled_ = false;

  // The body stream.
  auto& files = NSFileManager::defaultManager();
  std::weak_ptr<ASIThrottleClient> client = self();
  postBodyReadStream_.reset();
  if (shouldStreamPostDataFromDisk && postBodyFilePath_ &&
      files.fileExistsAtPath(*postBodyFilePath_)) {
    const std::string& path =
        compressedPostBodyFilePath_ && files.fileExistsAtPath(*compressedPostBodyFilePath_)
            ? *compressedPostBodyFilePath_
            : *postBodyFilePath_;
    postBodyReadStream_ = ASIInputStream::inputStreamWithFileAtPath(path, client);
  } else if (!postBody.empty()) {
    auto bytes = std::make_shared<const Data>(
        shouldCompressRequestBody && !compressedPostBody_.empty() ? compressedPostBody_ : postBody);
    postBodyReadStream_ = ASIInputStream::inputStreamWithData(std::move(bytes), client);
  }
  std::shared_ptr<CFReadStream> stream =
      postBodyReadStream_ ? CFReadStreamCreateForStreamedHTTPRequest(request_, postBodyReadStream_)
                          : CFReadStreamCreateForHTTPRequest(request_);
  if (!stream) {
    failWithError(
        makeError(ASIInternalErrorWhileBuildingRequestType, "Unable to create read stream"));
    return;
  }
  readStream_ = stream;

  // Certificates are validated whatever is asked here unless the insecure setting allows less.
  if (url_->scheme() && lowercase(*url_->scheme()) == "https" && !validatesSecureCertificate) {
    Value::Dictionary settings;
    settings.set(kCFStreamSSLAllowsExpiredCertificates, true);
    settings.set(kCFStreamSSLAllowsAnyRoot, true);
    settings.set(kCFStreamSSLValidatesCertificateChain, false);
    settings.set(kCFStreamSSLPeerName, Value());
    readStream_->setProperty(kCFStreamPropertySSLSettings, settings);
  }

  if (proxyHost && proxyPort != 0) {
    if (!proxyType) proxyType = kCFProxyTypeHTTP;
    const bool socks = *proxyType == kCFProxyTypeSOCKS;
    const bool https = url_->scheme() && lowercase(*url_->scheme()) == "https";
    Value::Dictionary proxy;
    proxy.set(socks ? kCFNetworkProxiesSOCKSProxy
                    : (https ? kCFStreamPropertyHTTPSProxyHost : kCFStreamPropertyHTTPProxyHost),
              *proxyHost);
    proxy.set(socks ? kCFNetworkProxiesSOCKSPort
                    : (https ? kCFStreamPropertyHTTPSProxyPort : kCFStreamPropertyHTTPProxyPort),
              proxyPort);
    readStream_->setProperty(socks ? kCFStreamPropertySOCKSProxy : kCFStreamPropertyHTTPProxy,
                             proxy);
  }

  std::shared_ptr<CFReadStream> oldStream;
  {
    ClassState& state = classState();
    std::lock_guard connections(state.connectionsLock);
    expirePersistentConnections();
    if (!url_->host() || !url_->scheme()) {
      connectionInfo_.reset();
      shouldAttemptPersistentConnection = false;
    }
    if (shouldAttemptPersistentConnection) {
      const std::string host = *url_->host();
      const std::string scheme = *url_->scheme();
      const int port = url_->port().value_or(0);
      const Date now = Date::now();
      if (connectionInfo_) {
        const bool reusable = connectionInfo_->host == host && connectionInfo_->scheme == scheme &&
                              connectionInfo_->port == port && connectionInfo_->expires >= now &&
                              !connectionInfo_->request;
        if (!reusable) {
          // An expired record, or one whose connection this request left in an unknown state,
          // leaves the pool.
          if (connectionInfo_->expires < now || connectionInfo_->request == requestID_) {
            std::erase(state.persistentConnectionsPool, connectionInfo_);
          }
          connectionInfo_.reset();
        }
      }
      if (!connectionInfo_) {
        for (const auto& record : state.persistentConnectionsPool) {
          if (!record->request && record->host == host && record->scheme == scheme &&
              record->port == port) {
            connectionInfo_ = record;
          }
        }
      }
      if (connectionInfo_ && connectionInfo_->stream) oldStream = connectionInfo_->stream;
      if (!connectionInfo_) {
        connectionInfo_ = std::make_shared<ConnectionRecord>();
        connectionInfo_->id = ++state.nextConnectionNumberToCreate;
        connectionInfo_->host = host;
        connectionInfo_->port = port;
        connectionInfo_->scheme = scheme;
        state.persistentConnectionsPool.push_back(connectionInfo_);
      }
      if (!requestID_) requestID_ = ++state.nextRequestID;
      connectionInfo_->request = requestID_;
      connectionInfo_->stream = readStream_;
      readStream_->setProperty(kCFStreamPropertyHTTPAttemptPersistentConnection, true);
      readStream_->setProperty(kCFStreamPropertyASIStreamID, connectionInfo_->id);
    }
  }

  std::optional<Date> wakeUp = ASIBandwidthThrottle::shared().wakeUpTime();
  if (!readStreamIsScheduled_ && (!wakeUp || *wakeUp <= Date::now())) scheduleReadStream();

  const bool opened = readStream_->open();
  if (oldStream && oldStream != readStream_) {
    oldStream->setClient(0, nullptr);
    oldStream->close();
  }
  if (!opened) {
    connectionCanBeReused_ = false;
    destroyReadStream();
    failWithError(
        makeError(ASIInternalErrorWhileBuildingRequestType, "Unable to start HTTP connection"));
    return;
  }

  if (!hasMainRequest()) {
    if (shouldResetUploadProgress) {
      incrementUploadSizeBy(showAccurateProgress ? static_cast<std::int64_t>(postLength_) : 1);
      sendProgressFraction(ProgressTarget::kUpload, 0, 1);
    }
    if (shouldResetDownloadProgress && partialDownloadSize_ == 0) {
      sendProgressFraction(ProgressTarget::kDownload, 0, 1);
    }
  }

  lastActivityTime_ = Date::now();
  std::shared_ptr<ASIHTTPRequest> request = self();
  auto timer =
      NSTimer::timerWithTimeInterval(0.25, true, [request](NSTimer&) { request->updateStatus(); });
  if (statusTimer_) statusTimer_->invalidate();
  statusTimer_ = timer;
  NSRunLoop::currentRunLoop()->addTimer(timer, runLoopMode_);
}

void ASIHTTPRequest::scheduleReadStream() {
  if (!readStream_ || readStreamIsScheduled_) return;
  {
    ClassState& state = classState();
    std::lock_guard connections(state.connectionsLock);
    ++state.runningRequestCount;
  }
  lastActivityTime_ = Date::now();
  std::shared_ptr<ASIHTTPRequest> request = self();
  readStream_->setClient(
      kCFStreamEventHasBytesAvailable | kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered,
      [request](const CFReadStreamRef& stream, CFStreamEventType event) {
        request->handleNetworkEvent(static_cast<int>(event), stream);
      });
  readStream_->scheduleWithRunLoop(NSRunLoop::currentRunLoop(), runLoopMode_);
  readStreamIsScheduled_ = true;
}

void ASIHTTPRequest::unscheduleReadStream() {
  if (!readStream_ || !readStreamIsScheduled_) return;
  {
    ClassState& state = classState();
    std::lock_guard connections(state.connectionsLock);
    --state.runningRequestCount;
  }
  readStream_->setClient(0, nullptr);
  readStream_->unscheduleFromRunLoop(NSRunLoop::currentRunLoop(), runLoopMode_);
  readStreamIsScheduled_ = false;
}

void ASIHTTPRequest::destroyReadStream() {
  if (!readStream_) return;
  unscheduleReadStream();
  // The callback holds the request: it must go whether or not the stream stays open for reuse.
  readStream_->setClient(0, nullptr);
  if (!connectionCanBeReused_) {
    readStream_->unscheduleFromRunLoop(NSRunLoop::currentRunLoop(), runLoopMode_);
    readStream_->close();
  }
  readStream_.reset();
}

void ASIHTTPRequest::performThrottling() {
  // The body stream calls this from inside the read stream's own work, where the read stream
  // cannot be taken off or put on its loop: the check runs on this loop's next pass instead.
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::currentRunLoop();
  std::string mode = loop->currentMode();
  if (mode.empty()) mode = NSDefaultRunLoopMode;
  std::weak_ptr<ASIHTTPRequest> request = self();
  loop->performInModes({mode}, [request] {
    if (auto strong = request.lock()) {
      std::lock_guard lock(strong->cancelledLock);
      strong->applyThrottling();
    }
  });
}

void ASIHTTPRequest::applyThrottling() {
  if (!readStream_) return;
  switch (ASIBandwidthThrottle::shared().performThrottling()) {
    case ASIThrottleAction::kSleep:
      unscheduleReadStream();
      break;
    case ASIThrottleAction::kWake:
      scheduleReadStream();
      break;
    case ASIThrottleAction::kNone:
      break;
  }
}

void ASIHTTPRequest::expirePersistentConnections() {
  ClassState& state = classState();
  std::lock_guard connections(state.connectionsLock);
  const Date now = Date::now();
  auto& pool = state.persistentConnectionsPool;
  for (std::size_t i = 0; i < pool.size();) {
    const auto& record = pool[i];
    if (!record->request && record->expires <= now) {
      if (record->stream) record->stream->close();
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void ASIHTTPRequest::releaseConnectionRecord(bool leavePool) {
  if (!connectionInfo_) return;
  ClassState& state = classState();
  std::lock_guard connections(state.connectionsLock);
  connectionInfo_->request.reset();
  if (leavePool) std::erase(state.persistentConnectionsPool, connectionInfo_);
}

// ---------------------------------------------------------------------------------------------
// Status checks and network events

void ASIHTTPRequest::updateStatus() {
  std::shared_ptr<ASIHTTPRequest> keepAlive = self();
  std::lock_guard lock(cancelledLock);
  checkRequestStatus();
  if (!inProgress_ && statusTimer_) {
    statusTimer_->invalidate();
    statusTimer_.reset();
  }
}

void ASIHTTPRequest::checkRequestStatus() {
  if (cancelled_ || complete_) return;
  applyThrottling();

  const Date now = Date::now();
  bool timedOut = false;
  if (readStream_ && readStreamIsScheduled_ && lastActivityTime_ && timeOutSeconds > 0) {
    const TimeInterval idle = now.secondsSince1970 - lastActivityTime_->secondsSince1970;
    if (idle > timeOutSeconds) {
      // While the first buffer of a body is still going out, the server may rightly be silent
      // for longer.
      timedOut = postLength_ == 0 ||
                 (uploadBufferSize_ > 0 && totalBytesSent_ > uploadBufferSize_) ||
                 idle > 1.5 * timeOutSeconds;
    }
  }
  if (timedOut) {
    if (retryCount_ < numberOfTimesToRetryOnTimeout) {
      // What reached the file so far is a partial download like any other: the next reply
      // decides whether it continues it or starts it again.
      if (fileDownloadOutputStream_) {
        fileDownloadOutputStream_->close();
        fileDownloadOutputStream_.reset();
      }
      updatePartialDownloadSize();
      if (partialDownloadSize_ > 0 && request_) {
        request_->setHeaderFieldValue("Range",
                                      "bytes=" + std::to_string(partialDownloadSize_) + "-");
      }
      ++retryCount_;
      // The connection went silent: it is closed, not offered for reuse.
      connectionCanBeReused_ = false;
      releaseConnectionRecord(true);
      connectionInfo_.reset();
      destroyReadStream();
      startRequest();
    } else {
      failWithError(requestTimedOutError());
      cancelLoad();
      complete_ = true;
    }
    return;
  }

  if (readStream_) {
    if (postLength_ > 0) {
      lastBytesSent_ = totalBytesSent_;
      totalBytesSent_ =
          readStream_->copyProperty(kCFStreamPropertyHTTPRequestBytesWrittenCount).uint64Value();
      if (totalBytesSent_ > lastBytesSent_) {
        lastActivityTime_ = now;
        ASIBandwidthThrottle::shared().incrementBandwidthUsedInLastSecond(
            static_cast<unsigned long>(totalBytesSent_ - lastBytesSent_));
      }
    }
    updateProgressIndicators();
  }
}

void ASIHTTPRequest::handleNetworkEvent(int event, const std::shared_ptr<CFReadStream>& stream) {
  std::shared_ptr<ASIHTTPRequest> keepAlive = self();
  bool redirectNow = false;
  bool authenticateNow = false;
  {
    std::lock_guard lock(cancelledLock);
    // Events of a stream this request has let go of, or after it ended, mean nothing now.
    if (!stream || stream != readStream_ || complete_ || cancelled_) return;
    switch (event) {
      case kCFStreamEventEndEncountered:
        handleStreamComplete();
        break;
      case kCFStreamEventErrorOccurred:
        handleStreamError();
        break;
      case kCFStreamEventHasBytesAvailable:
        handleBytesAvailable();
        break;
      default:
        break;
    }
    applyThrottling();
    redirectNow = downloadComplete_ && needsRedirect_;
    authenticateNow = !redirectNow && downloadComplete_ && authenticationNeeded_ != 0;
  }
  if (redirectNow) {
    offerRedirect();
  } else if (authenticateNow) {
    attemptToApplyCredentialsAndResume();
  }
}

void ASIHTTPRequest::handleBytesAvailable() {
  if (!responseHeaders_) {
    readResponseHeaders();
    if (complete_) return;
    if (restartIfRangeUnusable()) return;
  }
  if (!readStream_ || !readStream_->hasBytesAvailable()) return;

  std::size_t bufferSize = 16384;
  if (contentLength_ > 262144) {
    bufferSize = 262144;
  } else if (contentLength_ > 65536) {
    bufferSize = 65536;
  }
  if (ASIBandwidthThrottle::shared().isBandwidthThrottled()) {
    bufferSize = ASIBandwidthThrottle::shared().responseReadLength(bufferSize);
  }
  if (readBuffer_.size() < bufferSize) readBuffer_.resize(bufferSize);
  const long count = readStream_->read(readBuffer_.data(), static_cast<long>(bufferSize));
  if (count < 0) {
    handleStreamError();
    return;
  }
  if (count == 0) return;
  const auto bytes = static_cast<std::size_t>(count);

  const bool compressed = isResponseCompressed();
  std::optional<Data> inflated;
  if (compressed && !shouldWaitToInflateCompressedResponses) {
    if (!dataDecompressor_) dataDecompressor_ = ASIDataDecompressor::decompressor();
    Error error;
    error.code = 0;
    inflated = dataDecompressor_->uncompressBytes(readBuffer_.data(), bytes, &error);
    if (!inflated && error.code != 0) {
      failWithError(std::make_shared<const Error>(std::move(error)));
      return;
    }
    if (!inflated) inflated = Data();
  }

  totalBytesRead_ += bytes;
  lastActivityTime_ = Date::now();
  ASIBandwidthThrottle::shared().incrementBandwidthUsedInLastSecond(
      static_cast<unsigned long>(bytes));

  if (needsRedirect_ && shouldRedirect && allowResumeForFileDownloads) return;
  // The body of a 416 is an error text, never part of the file.
  if (responseStatusCode_ == 416 && isResumingWithRange()) return;

  const std::span<const std::uint8_t> raw(readBuffer_.data(), bytes);
  std::shared_ptr<ASIHTTPRequestDelegate> currentDelegate = delegate_.lock();
  const bool delegateTakesData =
      (currentDelegate && currentDelegate->respondsToSelector(didReceiveDataSelector)) ||
      blocks_->dataReceived;
  currentDelegate.reset();
  if (delegateTakesData) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    auto chunk = std::make_shared<const Data>(inflated ? std::move(*inflated)
                                                       : Data(raw.begin(), raw.end()));
    performOnMain([request, chunk] { request->passOnReceivedData(*chunk); });
  } else if (downloadDestinationPath) {
    bool append = false;
    if (!fileDownloadOutputStream_) {
      // A resumed download appends to its partial file only when the server sent exactly the
      // rest of it; any other reply starts the file again.
      if (isResumingWithRange() && responseStatusCode_ == 206 && responseHeaders_) {
        const std::string expected = "bytes " + std::to_string(partialDownloadSize_) + "-";
        append = lowercase(trimSpaces(responseHeaders_->value("Content-Range").value_or("")))
                     .rfind(expected, 0) == 0;
      }
      if (!temporaryFileDownloadPath_) temporaryFileDownloadPath_ = uniqueTemporaryPath();
      if (!append && partialDownloadSize_ > 0) {
        incrementDownloadSizeBy(-static_cast<std::int64_t>(partialDownloadSize_));
        partialDownloadSize_ = 0;
      }
      fileDownloadOutputStream_ =
          NSOutputStream::outputStreamToFileAtPath(*temporaryFileDownloadPath_, append);
      fileDownloadOutputStream_->open();
    }
    if (!writeToFile(fileDownloadOutputStream_, *temporaryFileDownloadPath_, raw)) return;
    if (inflated) {
      if (!inflatedFileDownloadOutputStream_) {
        if (!temporaryUncompressedDataDownloadPath_) {
          temporaryUncompressedDataDownloadPath_ = uniqueTemporaryPath();
        }
        inflatedFileDownloadOutputStream_ = NSOutputStream::outputStreamToFileAtPath(
            *temporaryUncompressedDataDownloadPath_, append);
        inflatedFileDownloadOutputStream_->open();
      }
      writeToFile(inflatedFileDownloadOutputStream_, *temporaryUncompressedDataDownloadPath_,
                  *inflated);
    }
  } else {
    const std::span<const std::uint8_t> body =
        inflated ? std::span<const std::uint8_t>(*inflated) : raw;
    if (!rawResponseData_) rawResponseData_ = Data();
    // Room for the announced body at once, so that a large one is not copied as it grows; a
    // length beyond the cap is not trusted that far.
    if (rawResponseData_->capacity() == 0 && !inflated) {
      rawResponseData_->reserve(std::min<std::uint64_t>(contentLength_, kMaxBodyReserve));
    }
    rawResponseData_->insert(rawResponseData_->end(), body.begin(), body.end());
  }
}

bool ASIHTTPRequest::isResumingWithRange() const {
  return allowResumeForFileDownloads && partialDownloadSize_ > 0 && request_ &&
         request_->copyHeaderFieldValue("Range").has_value();
}

bool ASIHTTPRequest::restartIfRangeUnusable() {
  if (!isResumingWithRange() || !responseHeaders_) return false;
  const std::string range =
      lowercase(trimSpaces(responseHeaders_->value("Content-Range").value_or("")));
  if (responseStatusCode_ == 206) {
    // The rest of the file, or a piece that would not fit after what is on disk.
    if (range.rfind("bytes " + std::to_string(partialDownloadSize_) + "-", 0) == 0) return false;
  } else if (responseStatusCode_ != 416) {
    return false;
  }
  const std::size_t slash = range.rfind('/');
  std::optional<std::uint64_t> total;
  if (range.rfind("bytes */", 0) == 0 && slash != std::string::npos && slash + 1 < range.size()) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(range.data() + slash + 1, range.data() + range.size(), value);
    if (ec == std::errc() && end == range.data() + range.size()) total = value;
  }
  // A 416 for "bytes */<size of the partial file>": the partial file is the whole body.
  if (responseStatusCode_ == 416 && total && *total == partialDownloadSize_) return false;
  // Anything else: the partial file is not a prefix of this body; start from nothing.
  if (fileDownloadOutputStream_) {
    fileDownloadOutputStream_->close();
    fileDownloadOutputStream_.reset();
  }
  if (temporaryFileDownloadPath_) {
    Error error;
    if (!removeFileAtPath(*temporaryFileDownloadPath_, &error)) {
      failWithError(std::make_shared<const Error>(std::move(error)));
      return true;
    }
  }
  incrementDownloadSizeBy(-static_cast<std::int64_t>(partialDownloadSize_));
  partialDownloadSize_ = 0;
  requestHeaders.erase("Range");
  destroyReadStream();
  // A new message without the Range header.
  main();
  return true;
}

void ASIHTTPRequest::readResponseHeaders() {
  authenticationNeeded_ = 0;
  if (!readStream_) return;
  CFHTTPMessageRef message = readStream_->copyResponseHeader();
  if (!message || !message->isHeaderComplete()) return;

  responseHeaders_ = message->copyAllHeaderFields();
  responseStatusCode_ = message->responseStatusCode();
  responseStatusMessage_ = message->responseStatusLine();

  if (auto cache = downloadCache.lock()) {
    if (cache->canUseCachedDataForRequest(*this)) {
      cache->updateExpiryForRequest(*this, secondsToCache);
      useDataFromCache();
      return;
    }
  }

  if (responseStatusCode_ == 401) {
    authenticationNeeded_ = 1;
  } else if (responseStatusCode_ == 407) {
    authenticationNeeded_ = 2;
  }
  storeSessionBasicCredentials();

  responseEncoding_ = defaultResponseEncoding;
  parseMimeType(nullptr, &responseEncoding_, responseHeaders_->value("Content-Type"));

  if (url_) {
    responseCookies_ =
        NSHTTPCookie::cookiesWithSetCookieHeaders(message->headerValues("Set-Cookie"), *url_);
    if (useCookiePersistence && !responseCookies_.empty()) {
      NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookiesForURL(responseCookies_, url_,
                                                                      std::nullopt);
      for (const NSHTTPCookie& cookie : responseCookies_) addSessionCookie(cookie);
    }
  }

  if (!willRedirect()) {
    std::shared_ptr<ASIHTTPRequest> main = mainRequest.lock();
    ASIHTTPRequest& target = main ? *main : *this;
    std::unique_lock<std::recursive_mutex> targetLock;
    if (main) targetLock = std::unique_lock(main->cancelledLock);
    if (auto length = responseHeaders_->value("Content-Length")) {
      // HTTP lengths are decimal; leading zeros do not make them octal.
      std::uint64_t value = 0;
      for (char c : trimSpaces(*length)) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // The reader's own flags decide whether the size is announced: a queue's HEAD request
      // announces it for its main request, which the queue told not to announce it again.
      if (main && allowCompressedResponse && value == 20 && showAccurateProgress &&
          shouldResetDownloadProgress) {
        target.showAccurateProgress = false;
        target.incrementDownloadSizeBy(1);
      } else {
        target.contentLength_ = value;
        if (showAccurateProgress && shouldResetDownloadProgress) {
          target.incrementDownloadSizeBy(
              static_cast<std::int64_t>(target.contentLength_ + target.partialDownloadSize_));
        }
      }
    } else if (showAccurateProgress && shouldResetDownloadProgress) {
      target.showAccurateProgress = false;
      target.incrementDownloadSizeBy(1);
    }
  }

  keepAliveDecision(*message);

  std::shared_ptr<ASIHTTPRequest> request = self();
  HTTPHeaders headers = *responseHeaders_;
  performOnMain([request, headers] { request->reportHeaders(headers); });
}

void ASIHTTPRequest::keepAliveDecision(const CFHTTPMessage& response) {
  // Each reply decides afresh: one that ends the connection must not leave an earlier reply's
  // permission behind.
  connectionCanBeReused_ = false;
  if (!shouldAttemptPersistentConnection) return;
  const std::string connection =
      lowercase(response.copyHeaderFieldValue("Connection").value_or(""));
  const std::string version = response.httpVersion();
  if ((version == kCFHTTPVersion1_0 && connection != "keep-alive") || connection == "close") return;
  std::optional<std::string> keepAlive = response.copyHeaderFieldValue("Keep-Alive");
  if (!keepAlive) {
    connectionCanBeReused_ = true;
    return;
  }
  auto numberAfter = [&](std::string_view key, std::size_t from, std::size_t* end) -> long {
    std::size_t at = keepAlive->find(key, from);
    if (at == std::string::npos) return 0;
    at += key.size();
    long value = 0;
    while (at < keepAlive->size() && std::isdigit(static_cast<unsigned char>((*keepAlive)[at]))) {
      value = std::min(value * 10 + ((*keepAlive)[at] - '0'), 1'000'000'000L);
      ++at;
    }
    if (end) *end = at;
    return value;
  };
  std::size_t afterTimeout = 0;
  const long timeout = numberAfter("timeout=", 0, &afterTimeout);
  const long max = numberAfter("max=", afterTimeout, nullptr);
  if (max > 5) {
    connectionCanBeReused_ = true;
    persistentConnectionTimeoutSeconds = static_cast<TimeInterval>(timeout);
  }
}

void ASIHTTPRequest::handleStreamComplete() {
  if (statusTimer_) {
    statusTimer_->invalidate();
    statusTimer_.reset();
  }
  downloadComplete_ = true;
  if (!responseHeaders_) {
    readResponseHeaders();
    // A reply from the cache has taken over.
    if (didUseCachedResponse_) return;
    if (restartIfRangeUnusable()) return;
  }
  ClassState& state = classState();
  {
    std::lock_guard progress(state.progressLock);
    lastBytesSent_ = totalBytesSent_;
    if (readStream_)
      totalBytesSent_ =
          readStream_->copyProperty(kCFStreamPropertyHTTPRequestBytesWrittenCount).uint64Value();
    complete_ = true;
    if (contentLength_ == 0) contentLength_ = totalBytesRead_;
    updateProgressIndicators();
    if (postBodyReadStream_) {
      postBodyReadStream_->close();
      postBodyReadStream_.reset();
    }
    dataDecompressor_.reset();

    // A redirect that keeps the body sends the staged file again.
    if (didCreateTemporaryPostDataFile_ && authenticationNeeded_ == 0 && !needsRedirect_) {
      removeTemporaryUploadFile();
      removeTemporaryCompressedUploadFile();
    }
  }

  std::shared_ptr<const Error> fileError;
  if (temporaryFileDownloadPath_) {
    if (fileDownloadOutputStream_) {
      fileDownloadOutputStream_->close();
      fileDownloadOutputStream_.reset();
    }
    if (inflatedFileDownloadOutputStream_) {
      inflatedFileDownloadOutputStream_->close();
      inflatedFileDownloadOutputStream_.reset();
    }
    if (!(shouldRedirect && needsRedirect_ && allowResumeForFileDownloads) &&
        downloadDestinationPath && !error_) {
      const std::string destination = *downloadDestinationPath;
      auto moveFailure = [&](const std::string& from, const Error& cause) {
        return makeError(ASIFileManagementError,
                         "Failed to move file from '" + from + "' to '" + destination + "'", cause);
      };
      if (isResponseCompressed() && shouldWaitToInflateCompressedResponses) {
        // Inflate next to the destination, then put the result in place in one step.
        const std::string staging = destination + "." + NSUUID().UUIDString() + ".inflating";
        Error error;
        if (!ASIDataDecompressor::uncompressDataFromFile(*temporaryFileDownloadPath_, staging,
                                                         &error)) {
          NSFileManager::defaultManager().removeItemAtPath(staging);
          fileError = std::make_shared<const Error>(std::move(error));
        } else if (!replaceFileAtomically(staging, destination, &error)) {
          NSFileManager::defaultManager().removeItemAtPath(staging);
          fileError = moveFailure(staging, error);
        }
        removeTemporaryDownloadFile();
      } else if (isResponseCompressed()) {
        Error error;
        if (!replaceFileAtomically(*temporaryUncompressedDataDownloadPath_, destination, &error)) {
          fileError = moveFailure(*temporaryUncompressedDataDownloadPath_, error);
          removeTemporaryUncompressedDownloadFile();
        }
        temporaryUncompressedDataDownloadPath_.reset();
        removeTemporaryDownloadFile();
      } else {
        Error error;
        if (!replaceFileAtomically(*temporaryFileDownloadPath_, destination, &error)) {
          fileError = moveFailure(*temporaryFileDownloadPath_, error);
        } else {
          temporaryFileDownloadPath_.reset();
        }
      }
    }
  }

  if (auto cache = downloadCache.lock(); cache && !didUseCachedResponse_) {
    cache->storeResponseForRequest(*this, secondsToCache);
  }

  {
    std::lock_guard connections(state.connectionsLock);
    if (!connectionCanBeReused_) unscheduleReadStream();
    if (connectionInfo_) {
      connectionInfo_->request.reset();
      connectionInfo_->expires = Date::now().addingTimeInterval(persistentConnectionTimeoutSeconds);
    }
  }
  if (authenticationNeeded_ == 0) destroyReadStream();

  if (!needsRedirect_ && authenticationNeeded_ == 0 && !didUseCachedResponse_) {
    if (fileError) {
      failWithError(fileError);
    } else {
      std::shared_ptr<ASIHTTPRequest> request = self();
      performOnMain([request] { request->reportFinished(); });
    }
    markAsFinished();
  } else if (authenticationNeeded_ != 0) {
    NSRunLoop::currentRunLoop()->stop();
  }
}

void ASIHTTPRequest::handleStreamError() {
  std::optional<Error> streamError = readStream_ ? readStream_->getError() : std::nullopt;
  // Whatever happened, this connection is not handed on.
  connectionCanBeReused_ = false;
  const bool requestWentOut =
      readStream_ && readStream_->copyProperty(kCFStreamPropertyHTTPRequestSent).boolValue();
  if (error_) {
    cancelLoad();
    return;
  }
  const Error cause = streamError.value_or(CFNetworkError(kCFURLErrorUnknown, "stream error"));
  const bool connectionLost =
      (cause.domain == kCFErrorDomainPOSIX && (cause.code == 57 || cause.code == 32)) ||
      (cause.domain == kCFErrorDomainCFNetwork && cause.code == kCFURLErrorNetworkConnectionLost);
  // A request that may change something on the server is not sent twice: once it went out in
  // full, the server may have acted on it before the connection dropped.
  static const char* const kIdempotent[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
  const bool idempotent = std::find(std::begin(kIdempotent), std::end(kIdempotent),
                                    requestMethod_) != std::end(kIdempotent);
  if (connectionLost && (idempotent || !requestWentOut) && retryUsingNewConnection()) return;

  cancelLoad();
  std::string description = "A connection failure occurred";
  if (cause.domain == kCFErrorDomainOSStatus && cause.code >= -9818 && cause.code <= -9800) {
    description +=
        ": SSL problem (Possible causes may include a bad/expired/self-signed certificate, clock "
        "set to wrong date)";
  }
  failWithError(makeError(ASIConnectionFailureErrorType, description, cause));
  checkRequestStatus();
}

bool ASIHTTPRequest::retryUsingNewConnection() {
  if (retryCount_ != 0) return false;
  willRetryRequest_ = true;
  cancelLoad();
  willRetryRequest_ = false;
  releaseConnectionRecord(true);
  connectionInfo_.reset();
  ++retryCount_;
  startRequest();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Redirects

bool ASIHTTPRequest::willRedirect() {
  if (!shouldRedirect || !responseHeaders_ || !url_) return false;
  const int status = responseStatusCode_;
  if (status != 301 && status != 302 && status != 303 && status != 307) return false;
  std::optional<std::string> location = responseHeaders_->value("Location");
  if (!location) return false;
  std::optional<NSURL> target = NSURL::URLWithStringRelativeToURL(*location, *url_);
  if (!target) return false;

  {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request] { request->reportRedirected(); });
  }
  if (status == 307 || (shouldUseRFC2616RedirectBehaviour && status != 303)) {
    applyCookieHeader();
  } else {
    setRequestMethod("GET");
    postBody.clear();
    compressedPostBody_.clear();
    postLength_ = 0;
    // A staged body must not go out with the GET either (it would be sent without a length).
    if (postBodyFilePath_) {
      if (didCreateTemporaryPostDataFile_) {
        removeTemporaryUploadFile();
        removeTemporaryCompressedUploadFile();
        didCreateTemporaryPostDataFile_ = false;
      }
      postBodyFilePath_.reset();
      compressedPostBodyFilePath_.reset();
    }
    std::optional<std::string> agent = requestHeaders.value("User-Agent");
    std::optional<std::string> accept = requestHeaders.value("Accept");
    requestHeaders = HTTPHeaders();
    if (agent) requestHeaders.set("User-Agent", *agent);
    if (accept) requestHeaders.set("Accept", *accept);
    haveBuiltRequestHeaders_ = false;
  }
  dropCredentialsForOtherOrigin(*target);
  redirectURL_ = target;
  needsRedirect_ = true;
  // Cookies set by hand do not follow a redirect; the store's are added again for the new URL.
  requestCookies.clear();
  return true;
}

// Credentials and cookies are for the origin that asked for them: a redirect elsewhere, or from
// https down to http, does not take them along.
void ASIHTTPRequest::dropCredentialsForOtherOrigin(const NSURL& target) {
  auto schemeOf = [](const NSURL& u) { return lowercase(u.scheme().value_or("")); };
  auto portOf = [&](const NSURL& u) {
    if (u.port()) return *u.port();
    return schemeOf(u) == "https" ? 443 : 80;
  };
  const bool sameOrigin = schemeOf(target) == schemeOf(*url_) && target.host() == url_->host() &&
                          portOf(target) == portOf(*url_);
  if (sameOrigin) return;
  requestHeaders.erase("Authorization");
  requestHeaders.erase("Cookie");
  username.reset();
  password.reset();
  domain.reset();
  authenticationScheme.reset();
  authenticationRealm.reset();
  requestCredentials_.reset();
}

void ASIHTTPRequest::offerRedirect() {
  std::unique_lock lock(cancelledLock);
  if (!needsRedirect_ || !redirectURL_) return;
  std::shared_ptr<ASIHTTPRequestDelegate> currentDelegate = delegate_.lock();
  const bool delegateConfirms =
      currentDelegate && currentDelegate->respondsToSelector(willRedirectSelector);
  const bool queueConfirms = !delegateConfirms && queue_ &&
                             queue_->respondsToSelector(ASISelector::requestWillRedirectToURL);
  currentDelegate.reset();
  if (delegateConfirms || queueConfirms) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    NSURL target = *redirectURL_;
    redirectURL_.reset();
    performOnMain([request, target] { request->reportWillRedirect(target); });
    return;
  }
  performRedirect();
}

void ASIHTTPRequest::redirectToURL(const NSURL& newURL) {
  {
    std::lock_guard lock(cancelledLock);
    redirectURL_ = newURL;
  }
  std::shared_ptr<ASIHTTPRequest> request = self();
  std::string mode;
  {
    std::lock_guard lock(cancelledLock);
    mode = runLoopMode_;
  }
  performOnThread(requestThread(), [request] { request->performRedirect(); }, false, {mode});
}

void ASIHTTPRequest::performRedirect() {
  std::lock_guard lock(cancelledLock);
  if (cancelled_ || error_ || !redirectURL_) return;
  setURL(redirectURL_);
  complete_ = true;
  needsRedirect_ = false;
  ++redirectCount_;
  if (redirectCount_ > 5) {
    failWithError(tooMuchRedirectionError());
    complete_ = true;
    return;
  }
  main();
}

// ---------------------------------------------------------------------------------------------
// Authentication

namespace {

bool isBadCredentials(const Error& why) {
  return why.domain == kCFErrorDomainCFNetwork &&
         (why.code == kCFStreamErrorHTTPAuthenticationBadUserName ||
          why.code == kCFStreamErrorHTTPAuthenticationBadPassword);
}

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
  if (slash != std::string::npos && user.find('\\', slash + 1) == std::string::npos) {
    domain = user.substr(0, slash);
    user = user.substr(slash + 1);
  } else {
    domain = std::string();
  }
}

}  // namespace

bool ASIHTTPRequest::willAskDelegateForCredentials(bool forProxy) {
  if (isSynchronous_) return false;
  std::shared_ptr<ASIHTTPRequestDelegate> target = delegate_.lock();
  const ASISelector selector = forProxy ? ASISelector::proxyAuthenticationNeededForRequest
                                        : ASISelector::authenticationNeededForRequest;
  const bool delegateAnswers = target && target->respondsToSelector(selector);
  const bool queueAnswers = !target && queue_ && queue_->respondsToSelector(selector);
  const bool hasBlock = forProxy ? static_cast<bool>(blocks_->proxyAuthenticationNeeded)
                                 : static_cast<bool>(blocks_->authenticationNeeded);
  if (!delegateAnswers && !queueAnswers && !hasBlock) return false;
  std::shared_ptr<ASIHTTPRequest> request = self();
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
  if (!(forProxy ? shouldPresentProxyAuthenticationDialog : shouldPresentAuthenticationDialog)) {
    return false;
  }
  std::shared_ptr<ASIHTTPRequest> request = self();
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
    mode = runLoopMode_;
  }
  performOnThread(requestThread(),
                  [request] {
                    std::lock_guard lock(request->cancelledLock);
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
  if (!user || !pass) return nullptr;
  std::optional<std::string> accountDomain;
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
  ++authenticationRetryCount_;
  if (!credentials || !requestAuthentication_ || !request_) return false;
  if (!CFHTTPMessageApplyCredentialDictionary(*request_, requestAuthentication_, *credentials)) {
    removeAuthenticationCredentialsFromSessionStore(credentials);
    return false;
  }
  if (useKeychainPersistence && url_ && url_->host()) {
    const std::string* user = (*credentials)[kCFHTTPAuthenticationUsername].string();
    const std::string* pass = (*credentials)[kCFHTTPAuthenticationPassword].string();
    if (user && pass) {
      saveCredentialsForHostPortProtocolRealm(
          NSURLCredential(*user, *pass, NSURLCredentialPersistencePermanent), *url_->host(),
          url_->port().value_or(0), url_->scheme(), authenticationRealm);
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
  requestCredentials_ = credentials;
  return true;
}

bool ASIHTTPRequest::applyProxyCredentials(
    const std::shared_ptr<const Value::Dictionary>& credentials) {
  ++proxyAuthenticationRetryCount_;
  if (!credentials || !proxyAuthentication_ || !request_) return false;
  if (!CFHTTPMessageApplyCredentialDictionary(*request_, proxyAuthentication_, *credentials)) {
    removeProxyAuthenticationCredentialsFromSessionStore(credentials);
    return false;
  }
  if (useKeychainPersistence && proxyHost) {
    const std::string* user = (*credentials)[kCFHTTPAuthenticationUsername].string();
    const std::string* pass = (*credentials)[kCFHTTPAuthenticationPassword].string();
    if (user && pass) {
      saveCredentialsForProxyPortRealm(
          NSURLCredential(*user, *pass, NSURLCredentialPersistencePermanent), *proxyHost, proxyPort,
          proxyAuthenticationRealm);
    }
  }
  if (useSessionPersistence) {
    ASICredentialRecord record;
    record.credentials = credentials;
    record.authentication = proxyAuthentication_;
    record.authenticationScheme = proxyAuthenticationScheme.value_or("");
    record.host = proxyHost;
    record.port = proxyPort;
    storeProxyAuthenticationCredentialsInSessionStore(record);
  }
  proxyCredentials_ = credentials;
  return true;
}

void ASIHTTPRequest::attemptToApplyCredentialsAndResume() {
  std::lock_guard lock(cancelledLock);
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
    failWithError(makeError(ASIInternalErrorWhileApplyingCredentialsType,
                            forProxy ? "Failed to apply proxy credentials to request"
                                     : "Failed to apply credentials to request"));
  };

  CFHTTPMessageRef response = readStream_ ? readStream_->copyResponseHeader() : nullptr;
  if (!authentication) {
    if (response) authentication = CFHTTPAuthenticationCreateFromResponse(*response);
    if (!authentication) {
      cancelLoad();
      failWithError(makeError(ASIInternalErrorWhileApplyingCredentialsType,
                              "Failed to get authentication object from response headers"));
      return;
    }
    scheme = CFHTTPAuthenticationCopyMethod(authentication);
  } else if (response) {
    authentication->updateFromResponse(*response);
  }
  realm.reset();
  if (!CFHTTPAuthenticationRequiresAccountDomain(authentication)) {
    realm = CFHTTPAuthenticationCopyRealm(authentication);
  }

  Error why;
  if (!CFHTTPAuthenticationIsValid(authentication, &why)) {
    authentication.reset();
    if (isBadCredentials(why)) {
      std::lock_guard prompt(classState().credentialsPromptLock);
      if (applied) {
        if (forProxy) {
          removeProxyAuthenticationCredentialsFromSessionStore(applied);
        } else {
          removeAuthenticationCredentialsFromSessionStore(applied);
        }
        applied.reset();
      }
      if (error_ || cancelled_) return;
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
    cancelLoad();
    failWithError(authenticationError());
    return;
  }

  cancelLoad();
  if (applied) {
    const bool ntlm = scheme == kCFHTTPAuthenticationSchemeNTLM;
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
  if (retryingChallenge) return;

  // A scheme that wants no user name and password has nothing to ask for: without an answer the
  // request would wait for ever.
  if (!CFHTTPAuthenticationRequiresUserNameAndPassword(authentication)) {
    failWithError(authenticationError());
    return;
  }
  std::lock_guard prompt(classState().credentialsPromptLock);
  if (error_ || cancelled_) return;
  if (useSessionPersistence) {
    std::optional<ASICredentialRecord> record = findSession();
    if (record && apply(record->credentials)) {
      startRequest();
      return;
    }
  }
  std::shared_ptr<const Value::Dictionary> credentials =
      forProxy ? findProxyCredentials() : findCredentials();
  if (!credentials) {
    lastActivityTime_.reset();
    if (willAskDelegateForCredentials(forProxy) || showAuthenticationDialog(forProxy)) return;
    failWithError(authenticationError());
    return;
  }
  if (!apply(credentials)) {
    failToApply();
    return;
  }
  startRequest();
}

// ---------------------------------------------------------------------------------------------
// Failure, cancellation, finishing

void ASIHTTPRequest::failWithError(std::shared_ptr<const Error> theError) {
  std::lock_guard lock(cancelledLock);
  complete_ = true;
  if (theError && !(theError->domain == ASIHTTPRequestErrorDomain &&
                    (theError->code == ASIAuthenticationErrorType ||
                     theError->code == ASITooMuchRedirectionErrorType))) {
    // The exchange broke off: the connection is in no state to carry another one.
    connectionCanBeReused_ = false;
    if (connectionInfo_) {
      ClassState& state = classState();
      std::lock_guard connections(state.connectionsLock);
      connectionInfo_->request.reset();
      std::erase(state.persistentConnectionsPool, connectionInfo_);
      if (connectionCanBeReused_) {
        connectionInfo_->expires =
            Date::now().addingTimeInterval(persistentConnectionTimeoutSeconds);
      }
    }
    destroyReadStream();
  }
  if (cancelled_ || error_) return;

  if (auto cache = downloadCache.lock(); cache &&
                                         (cachePolicy & ASICachePolicyFallBackIfLoadFails) &&
                                         cache->canUseCachedDataForRequest(*this)) {
    useDataFromCache();
    return;
  }

  error_ = theError;
  std::shared_ptr<ASIHTTPRequest> main = mainRequest.lock();
  if (main) {
    std::lock_guard mainLock(main->cancelledLock);
    if (main->error_) {
      // The main request failed on its own already (a queue cancels both) and reported it.
      if (inProgress_) markAsFinished();
      return;
    }
    main->error_ = theError;
  }
  std::shared_ptr<ASIHTTPRequest> reporter = main ? main : self();
  if (isPACFileRequest) {
    reporter->reportFailure();
  } else {
    performOnMain([reporter] { reporter->reportFailure(); });
  }
  if (inProgress_) markAsFinished();
}

void ASIHTTPRequest::cancel() {
  std::shared_ptr<ASIHTTPRequest> request = self();
  performOnThread(
      threadForRequest(*this), [request] { request->cancelOnRequestThread(); }, false);
}

void ASIHTTPRequest::cancelOnRequestThread() {
  std::shared_ptr<ASIHTTPRequest> keepAlive = self();
  std::lock_guard lock(cancelledLock);
  if (complete_ || cancelled_) return;
  failWithError(requestCancelledError());
  complete_ = true;
  cancelLoad();
  cancelled_ = true;
  // Also lets a queue start a request it still holds, which then ends at once.
  NSOperation::cancel();
}

void ASIHTTPRequest::clearDelegatesAndCancel() {
  {
    std::lock_guard lock(cancelledLock);
    delegate_.reset();
    queue_.reset();
    uploadProgressDelegate_.reset();
    downloadProgressDelegate_.reset();
    releaseBlocksOnMainThread();
    blocks_ = std::make_unique<Blocks>();
  }
  cancel();
}

void ASIHTTPRequest::releaseBlocksOnMainThread() {
  if (!blocks_) return;
  if (NSThread::isMainThread()) {
    blocks_.reset();
    return;
  }
  std::shared_ptr<Blocks> blocks(std::move(blocks_));
  performOnMainThread([blocks]() mutable { blocks.reset(); }, false);
}

void ASIHTTPRequest::cancelLoad() {
  destroyReadStream();
  if (postBodyReadStream_) {
    postBodyReadStream_->close();
    postBodyReadStream_.reset();
  }
  if (!downloadDestinationPath) {
    if (!downloadComplete_) rawResponseData_.reset();
  } else {
    if (fileDownloadOutputStream_) {
      fileDownloadOutputStream_->close();
      fileDownloadOutputStream_.reset();
    }
    if (inflatedFileDownloadOutputStream_) {
      inflatedFileDownloadOutputStream_->close();
      inflatedFileDownloadOutputStream_.reset();
    }
    if (!downloadComplete_ && temporaryFileDownloadPath_ && !allowResumeForFileDownloads) {
      removeTemporaryDownloadFile();
    }
    removeTemporaryUncompressedDownloadFile();
  }
  if (authenticationNeeded_ == 0 && !willRetryRequest_ && didCreateTemporaryPostDataFile_) {
    removeTemporaryUploadFile();
    removeTemporaryCompressedUploadFile();
    didCreateTemporaryPostDataFile_ = false;
  }
}

void ASIHTTPRequest::markAsFinished() {
  request_.reset();
  requestAuthentication_.reset();
  proxyAuthentication_.reset();
  // A finished request checks nothing more; the timer would otherwise keep it alive on a loop
  // that may never run its mode again.
  if (statusTimer_) {
    statusTimer_->invalidate();
    statusTimer_.reset();
  }
  inProgress_ = false;
  setFinished(true);
  NSRunLoop::currentRunLoop()->stop();
}

namespace {

bool removeAndClear(std::optional<std::string>& path, std::shared_ptr<const Error>* failure) {
  if (!path) return true;
  Error error;
  const bool removed = ASIHTTPRequest::removeFileAtPath(*path, &error);
  path.reset();
  if (!removed) *failure = std::make_shared<const Error>(std::move(error));
  return removed;
}

}  // namespace

bool ASIHTTPRequest::removeTemporaryDownloadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(temporaryFileDownloadPath_, &failure)) return true;
  failWithError(failure);
  return false;
}

bool ASIHTTPRequest::removeTemporaryUncompressedDownloadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(temporaryUncompressedDataDownloadPath_, &failure)) return true;
  failWithError(failure);
  return false;
}

bool ASIHTTPRequest::removeTemporaryUploadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(postBodyFilePath_, &failure)) return true;
  failWithError(failure);
  return false;
}

bool ASIHTTPRequest::removeTemporaryCompressedUploadFile() {
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<const Error> failure;
  if (removeAndClear(compressedPostBodyFilePath_, &failure)) return true;
  failWithError(failure);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Replies from the download cache

void ASIHTTPRequest::useDataFromCache() {
  std::shared_ptr<ASIHTTPRequest> main = mainRequest.lock();
  ASIHTTPRequest& target = main ? *main : *this;
  std::unique_lock<std::recursive_mutex> targetLock;
  if (main) targetLock = std::unique_lock(main->cancelledLock);
  std::shared_ptr<ASICacheDelegate> cache = downloadCache.lock();
  if (cache && url_) {
    std::optional<Value::Dictionary> headers = cache->cachedResponseHeadersForURL(*url_);
    std::optional<std::string> dataPath = cache->pathToCachedResponseDataForURL(*url_);
    if (headers && dataPath) {
      target.responseStatusCode_ =
          static_cast<int>((*headers)[ASICachedStatusCodeHeader].int64Value());
      target.didUseCachedResponse_ = true;
      HTTPHeaders replyHeaders;
      for (const auto& entry : *headers) replyHeaders.set(entry.key, entry.value.stringValue());
      target.responseHeaders_ = replyHeaders;
      if (target.downloadDestinationPath) {
        target.downloadDestinationPath = *dataPath;
      } else {
        target.rawResponseData_ = cache->cachedResponseDataForURL(*url_).value_or(Data());
      }
      std::uint64_t length = 0;
      const std::string storedLength = replyHeaders.value("Content-Length").value_or("");
      for (char c : trimSpaces(storedLength)) {
        if (c < '0' || c > '9') break;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
      }
      target.contentLength_ = length;
      target.totalBytesRead_ = length;
      target.responseEncoding_ = target.defaultResponseEncoding;
      parseMimeType(nullptr, &target.responseEncoding_, replyHeaders.value("Content-Type"));
      std::vector<std::string> setCookies;
      if (auto joined = replyHeaders.value("Set-Cookie")) setCookies.push_back(*joined);
      target.responseCookies_ = NSHTTPCookie::cookiesWithSetCookieHeaders(setCookies, *url_);
      if (target.willRedirect()) {
        std::shared_ptr<ASIHTTPRequest> redirecting = target.self();
        performOnThread(requestThread(), [redirecting] { redirecting->offerRedirect(); }, false,
                        {runLoopMode_});
        return;
      }
    }
  }
  target.complete_ = true;
  target.downloadComplete_ = true;
  if (target.redirectCount_ == 0) target.originalURL_ = target.url_;
  target.updateProgressIndicators();
  {
    std::shared_ptr<ASIHTTPRequest> reporter = target.self();
    performOnMain([reporter] { reporter->reportFinished(); });
  }
  target.markAsFinished();
  if (main) markAsFinished();
}

// ---------------------------------------------------------------------------------------------
// Progress

void ASIHTTPRequest::updateProgressIndicators() {
  if (hasMainRequest()) return;
  if (showAccurateProgress || (complete_ && !updatedProgress_)) {
    updateUploadProgress();
    updateDownloadProgress();
  }
}

void ASIHTTPRequest::updateUploadProgress() {
  if (cancelled_ || totalBytesSent_ == 0) return;
  if (uploadBufferSize_ == 0 && totalBytesSent_ != postLength_) {
    // The first reading only filled the platform's send buffer.
    uploadBufferSize_ = totalBytesSent_;
    incrementUploadSizeBy(-static_cast<std::int64_t>(uploadBufferSize_));
  }
  std::int64_t amount = 0;
  if (showAccurateProgress) {
    if (!(totalBytesSent_ != postLength_ && lastBytesSent_ == 0)) {
      amount =
          static_cast<std::int64_t>(totalBytesSent_) - static_cast<std::int64_t>(lastBytesSent_);
    }
  } else {
    amount = 1;
    updatedProgress_ = true;
  }
  if (amount == 0) return;
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidSendBytes, amount);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestDidSendBytes, amount);
  sendProgressFraction(
      ProgressTarget::kUpload,
      static_cast<double>(totalBytesSent_) - static_cast<double>(uploadBufferSize_),
      static_cast<double>(postLength_) - static_cast<double>(uploadBufferSize_));
  if (blocks_->bytesSent) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    const std::uint64_t total = postLength_;
    performOnMain([request, amount, total] {
      ProgressBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->bytesSent;
      }
      if (block) block(amount, total);
    });
  }
}

void ASIHTTPRequest::updateDownloadProgress() {
  if (!responseHeaders_ || needsRedirect_ || (contentLength_ == 0 && !complete_)) return;
  const std::uint64_t soFar = totalBytesRead_ + partialDownloadSize_;
  std::int64_t amount;
  if (showAccurateProgress && contentLength_ > 0) {
    amount = static_cast<std::int64_t>(soFar) - static_cast<std::int64_t>(lastBytesRead_);
  } else {
    amount = 1;
    updatedProgress_ = true;
  }
  if (amount == 0) return;
  const std::uint64_t total = contentLength_ + partialDownloadSize_;
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidReceiveBytes, amount);
  sendProgressAmount(ProgressTarget::kDownload, ASISelector::requestDidReceiveBytes, amount);
  sendProgressFraction(ProgressTarget::kDownload, static_cast<double>(soFar),
                       static_cast<double>(total));
  if (blocks_->bytesReceived) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request, amount, total] {
      ProgressBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->bytesReceived;
      }
      if (block) block(amount, total);
    });
  }
  lastBytesRead_ = soFar;
}

void ASIHTTPRequest::removeUploadProgressSoFar() {
  const auto amount = -static_cast<std::int64_t>(totalBytesSent_);
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestDidSendBytes, amount);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestDidSendBytes, amount);
  sendProgressFraction(ProgressTarget::kUpload, 0, static_cast<double>(postLength_));
  if (blocks_->bytesSent) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    const std::uint64_t total = postLength_;
    performOnMain([request, amount, total] {
      ProgressBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->bytesSent;
      }
      if (block) block(amount, total);
    });
  }
}

void ASIHTTPRequest::incrementUploadSizeBy(std::int64_t length) {
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestIncrementUploadSizeBy, length);
  sendProgressAmount(ProgressTarget::kUpload, ASISelector::requestIncrementUploadSizeBy, length);
  if (blocks_->uploadSizeIncremented) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request, length] {
      SizeBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->uploadSizeIncremented;
      }
      if (block) block(length);
    });
  }
}

void ASIHTTPRequest::incrementDownloadSizeBy(std::int64_t length) {
  sendProgressAmount(ProgressTarget::kQueue, ASISelector::requestIncrementDownloadSizeBy, length);
  sendProgressAmount(ProgressTarget::kDownload, ASISelector::requestIncrementDownloadSizeBy,
                     length);
  if (blocks_->downloadSizeIncremented) {
    std::shared_ptr<ASIHTTPRequest> request = self();
    performOnMain([request, length] {
      SizeBlock block;
      {
        std::lock_guard lock(request->cancelledLock);
        block = request->blocks_->downloadSizeIncremented;
      }
      if (block) block(length);
    });
  }
}

std::shared_ptr<ASIProgressDelegate> ASIHTTPRequest::progressTarget(ProgressTarget target) const {
  std::lock_guard lock(cancelledLock);
  switch (target) {
    case ProgressTarget::kQueue:
      return queue_;
    case ProgressTarget::kUpload:
      return uploadProgressDelegate_.lock();
    case ProgressTarget::kDownload:
      return downloadProgressDelegate_.lock();
  }
  return nullptr;
}

void ASIHTTPRequest::sendProgressAmount(ProgressTarget target, ASISelector selector,
                                        std::int64_t amount) {
  std::shared_ptr<ASIProgressDelegate> receiver = progressTarget(target);
  if (!receiver || !receiver->respondsToSelector(selector)) return;
  receiver.reset();
  std::shared_ptr<ASIHTTPRequest> request = self();
  // The target is read again when the call runs: one cleared meanwhile gets nothing.
  performOnMain([request, target, selector, amount] {
    std::shared_ptr<ASIProgressDelegate> current = request->progressTarget(target);
    if (!current || !current->respondsToSelector(selector)) return;
    switch (selector) {
      case ASISelector::requestDidReceiveBytes:
        current->requestDidReceiveBytes(*request, amount);
        break;
      case ASISelector::requestDidSendBytes:
        current->requestDidSendBytes(*request, amount);
        break;
      case ASISelector::requestIncrementDownloadSizeBy:
        current->requestIncrementDownloadSizeBy(*request, amount);
        break;
      case ASISelector::requestIncrementUploadSizeBy:
        current->requestIncrementUploadSizeBy(*request, amount);
        break;
      default:
        break;
    }
  });
}

void ASIHTTPRequest::sendProgressFraction(ProgressTarget target, double progress, double total) {
  std::shared_ptr<ASIProgressDelegate> receiver = progressTarget(target);
  if (!receiver || !receiver->respondsToSelector(ASISelector::setProgress)) return;
  receiver.reset();
  // Nothing left to move counts as done, never as a division by zero.
  const float fraction = total > 0 ? static_cast<float>(progress / total) : 1.0f;
  std::shared_ptr<ASIHTTPRequest> request = self();
  performOnMain([request, target, fraction] {
    std::shared_ptr<ASIProgressDelegate> current = request->progressTarget(target);
    if (!current || !current->respondsToSelector(ASISelector::setProgress)) return;
    std::lock_guard progress(classState().progressLock);
    current->setProgress(fraction);
  });
}

// ---------------------------------------------------------------------------------------------
// Reports on the main thread

std::shared_ptr<NSThread> ASIHTTPRequest::requestThread() {
  std::lock_guard lock(cancelledLock);
  if (auto thread = requestThread_.lock()) return thread;
  return threadForRequest(*this);
}

void ASIHTTPRequest::performOnMain(std::function<void()> block) {
  performOnMainThread(std::move(block), NSThread::isMainThread());
}

void ASIHTTPRequest::reportStarted() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  Block block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->started;
    selector = didStartSelector;
  }
  if (target && target->respondsToSelector(selector)) SendRequestMessage(*target, selector, *this);
  if (block) block();
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestStarted)) {
    currentQueue->requestStarted(*this);
  }
}

void ASIHTTPRequest::reportHeaders(const HTTPHeaders& headers) {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  HeadersBlock block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->headersReceived;
    selector = didReceiveResponseHeadersSelector;
  }
  if (target && selector == ASISelector::requestDidReceiveResponseHeaders &&
      target->respondsToSelector(selector)) {
    target->requestDidReceiveResponseHeaders(*this, headers);
  }
  if (block) block(headers);
  if (currentQueue &&
      currentQueue->respondsToSelector(ASISelector::requestDidReceiveResponseHeaders)) {
    currentQueue->requestDidReceiveResponseHeaders(*this, headers);
  }
}

void ASIHTTPRequest::reportWillRedirect(const NSURL& newURL) {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    selector = willRedirectSelector;
  }
  if (target && selector == ASISelector::requestWillRedirectToURL &&
      target->respondsToSelector(selector)) {
    target->requestWillRedirectToURL(*this, newURL);
  }
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestWillRedirectToURL)) {
    currentQueue->requestWillRedirectToURL(*this, newURL);
  }
}

void ASIHTTPRequest::reportRedirected() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  Block block;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    block = blocks_->requestRedirected;
  }
  if (target && target->respondsToSelector(ASISelector::requestRedirected)) {
    target->requestRedirected(*this);
  }
  if (block) block();
}

void ASIHTTPRequest::reportFinished() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  Block block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    if (error_ || hasMainRequest()) return;
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->completion;
    selector = didFinishSelector;
  }
  if (target && target->respondsToSelector(selector)) SendRequestMessage(*target, selector, *this);
  if (block) block();
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestFinished)) {
    currentQueue->requestFinished(*this);
  }
}

void ASIHTTPRequest::reportFailure() {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  std::shared_ptr<ASIRequestQueue> currentQueue;
  Block block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    target = delegate_.lock();
    currentQueue = queue_;
    block = blocks_->failure;
    selector = didFailSelector;
  }
  if (target && target->respondsToSelector(selector)) SendRequestMessage(*target, selector, *this);
  if (block) block();
  if (currentQueue && currentQueue->respondsToSelector(ASISelector::requestFailed)) {
    currentQueue->requestFailed(*this);
  }
}

void ASIHTTPRequest::passOnReceivedData(const Data& data) {
  std::shared_ptr<ASIHTTPRequestDelegate> target;
  DataBlock block;
  ASISelector selector;
  {
    std::lock_guard lock(cancelledLock);
    target = delegate_.lock();
    block = blocks_->dataReceived;
    selector = didReceiveDataSelector;
  }
  if (target && selector == ASISelector::requestDidReceiveData &&
      target->respondsToSelector(selector)) {
    target->requestDidReceiveData(*this, data);
  }
  if (block) block(data);
}

}  // namespace lumra
