/*
 * Builds the tab-separated usage line of a CLog record. Each field is escaped, an absent field
 * becomes "-", and credentials are taken out of the request URL before it is written. The device,
 * network, bundle and account facts are read again inside each description call. Two records
 * therefore differ only in what was set on them and the moment they are formatted. The client IP
 * is the only state shared by all records, and it sits behind its own mutex so that any thread can
 * set or read it.
 */
#include "core/CLog.h"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/LumraEngine.h"
#include "core/Static.h"
#include "foundation/Hardware.h"
#include "foundation/Reachability.h"
#include "logging/DDLog.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/SecretRedaction.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

namespace {

// The disk API's application key, the second field of every line.
constexpr const char* kAppKey = "482057";
constexpr const char* kHidden = "***";

// Function-local statics are set up on first use in a thread-safe way, so the mutex and the IP
// exist before any record reads them.
std::mutex& clientIpMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::string>& sharedClientIp() {
  static std::optional<std::string> ip;  // guarded by clientIpMutex()
  return ip;
}

// Tabs and line breaks inside a value would add fields or lines to the log.
std::string Escaped(std::string_view value) {
  // Example: "a<TAB>b" becomes the four characters a, backslash, t, b. Every other byte passes
  // through unchanged.
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "<method> <URL>" with the password of the user part and the values of secret-named query
// parameters replaced, so that no credential reaches the log.
std::string WithoutSecrets(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) {
    std::size_t authority = scheme + 3;
    std::size_t authorityEnd = text.find_first_of("/?#", authority);
    if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
    std::size_t at = text.rfind('@', authorityEnd);
    if (at != std::string_view::npos && at >= authority) {
      std::size_t colon = text.find(':', authority);
      if (colon != std::string_view::npos && colon < at) {
        out.append(text.substr(0, colon + 1));
        out += kHidden;
        pos = at;
      }
    }
  }
  std::size_t query = text.find('?', pos);
  // Without a query, the rest of the text is copied as it is.
  if (query == std::string_view::npos) {
    out.append(text.substr(pos));
    return out;
  }
  std::size_t queryEnd = text.find('#', query);
  if (queryEnd == std::string_view::npos) queryEnd = text.size();
  out.append(text.substr(pos, query + 1 - pos));
  std::size_t start = query + 1;
  // Each '&'-separated pair up to the fragment is copied. A pair with a secret name keeps its name
  // and '=' and gets "***", and a pair without '=' is kept whole. Example: "?token=abc&x=1#f"
  // becomes "?token=***&x=1#f". Because the test is <=, an empty query still yields one empty pair
  // and the loop ends.
  while (start <= queryEnd) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos || end > queryEnd) end = queryEnd;
    std::string_view pair = text.substr(start, end - start);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && IsSecretKey(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1));
      out += kHidden;
    } else {
      out.append(pair);
    }
    if (end < queryEnd) out += '&';
    start = end + 1;
  }
  // The fragment from '#' on is copied unchanged; this is empty when there is no fragment.
  out.append(text.substr(queryEnd));
  return out;
}

std::string InfoText(const char* key) {
  Value value = Static::infoValueForKey(key);
  // A missing or non-text info value is written as the literal "(null)", not as "-".
  return value.isString() ? *value.string() : "(null)";
}

std::optional<std::string> AccountText(const char* key) {
  std::optional<Value> value = LumraEngine::accountInfoOfKey(key);
  // A missing or non-text account value yields nothing, and the line writes that as "-".
  if (!value || !value->isString()) return std::nullopt;
  return *value->string();
}

void AppendPlain(std::string& line, std::string_view value) { line += Escaped(value); }

void AppendQuoted(std::string& line, std::string_view value) {
  line += '"';
  line += Escaped(value);
  line += '"';
}

void AppendPlainOrDash(std::string& line, const std::optional<std::string>& value) {
  if (value) {
    AppendPlain(line, *value);
  } else {
    line += '-';
  }
}

void AppendQuotedOrDash(std::string& line, const std::optional<std::string>& value) {
  if (value) {
    AppendQuoted(line, *value);
  } else {
    line += '-';
  }
}

}  // namespace

std::string CLog::description() const {
  std::string line;
  line.reserve(256);
  AppendPlain(line, logVer);
  line += '\t';
  line += kAppKey;
  line += '\t';
  AppendQuoted(line, clientVer());
  line += '\t';
  AppendPlain(line, clientVerCode());
  line += '\t';
  AppendQuoted(line, osAndVer());
  line += '\t';
  AppendQuoted(line, device());
  line += '\t';
  std::string uuid = Static::generateUuid();
  // An empty install id is written as "-".
  AppendQuotedOrDash(line, uuid.empty() ? std::nullopt : std::optional<std::string>(uuid));
  line += '\t';
  AppendPlain(line, netEnv());
  line += '\t';
  AppendQuotedOrDash(line, clientIp());
  line += '\t';
  AppendPlainOrDash(line, lumraUid());
  line += '\t';
  AppendPlainOrDash(line, yaxoUid());
  line += '\t';
  // Credentials are removed before escaping, so the redacted text is what gets quoted.
  AppendQuotedOrDash(line, httpMethodAndUrl
                               ? std::optional<std::string>(WithoutSecrets(*httpMethodAndUrl))
                               : std::nullopt);
  // The seven request fields, 13 to 19, follow in this fixed order and are not quoted.
  for (const std::optional<std::string>* field :
       {&httpResponseStatusCode, &apiErroeCode, &clientErrorCode, &httpBytesUp, &httpBytesDown,
        &httpTimeRequest, &httpTimeResponse}) {
    line += '\t';
    AppendPlainOrDash(line, *field);
  }
  line += '\t';
  AppendQuotedOrDash(line, elapsed);
  line += '\t';
  AppendPlainOrDash(line, customType);
  for (const Value::Dictionary::Entry& action : customActions) {
    line += '\t';
    AppendPlain(line, action.key);
    line += '\t';
    // Each action adds two fields, its name and then its value, so the field count grows by two
    // per action.
    if (action.value.isString() || action.value.isNumber()) {
      AppendPlain(line, action.value.stringValue());
    } else {
      line += '-';
    }
  }
  return line;
}

void CLog::setSharedClientIp(std::optional<std::string> ip) {
  std::lock_guard lock(clientIpMutex());
  sharedClientIp() = std::move(ip);
}

std::optional<std::string> CLog::clientIp() {
  std::lock_guard lock(clientIpMutex());
  return sharedClientIp();
}

std::string CLog::clientVer() { return InfoText("CFBundleShortVersionString"); }

std::string CLog::clientVerCode() { return InfoText("CFBundleVersion"); }

std::string CLog::osAndVer() {
  const UIDevice& device = UIDevice::currentDevice();
  return device.systemName() + " " + device.systemVersion();
}

std::string CLog::device() { return Hardware::platformString(); }

std::string CLog::netEnv() {
  // Wi-Fi is tested first, so a device with both Wi-Fi and internet reachable reports "wifi".
  if (isEnableWIFI()) return "wifi";
  if (isEnable3G()) return "3g";
  return "no";
}

bool CLog::isEnableWIFI() {
  std::shared_ptr<Reachability> wifi = Reachability::reachabilityForLocalWiFi();
  // A Reachability that could not be made counts as unreachable.
  return wifi && wifi->currentReachabilityStatus() != NotReachable;
}

bool CLog::isEnable3G() {
  std::shared_ptr<Reachability> internet = Reachability::reachabilityForInternetConnection();
  return internet && internet->currentReachabilityStatus() != NotReachable;
}

std::optional<std::string> CLog::lumraUid() { return AccountText("userID"); }

std::optional<std::string> CLog::yaxoUid() { return AccountText("murmoUserID"); }

void CLog::startRecordTime() { timePassedMs = Clock::shared().now(); }

void CLog::stopRecordTime() {
  // A start of 0 means no measurement is running, so a second stop, or a stop with no start,
  // leaves elapsed as it was.
  if (timePassedMs <= 0) return;
  char text[64];
  // The clock's difference in seconds times 1000: a start at 100.0 and a stop at 100.25 give
  // "250.000000".
  std::snprintf(text, sizeof text, "%f", (Clock::shared().now() - timePassedMs) * 1000.0);
  elapsed = text;
  timePassedMs = 0;
}

void CLog::setHttpMethod(const std::optional<std::string>& method,
                         const std::optional<std::string>& url) {
  // When either part is missing, any earlier value is kept.
  if (!method || !url) return;
  httpMethodAndUrl = *method + " " + *url;
}

void CLog::logUsageEvent(const std::string& name, const std::string& value) {
  // A fresh record is used, so only the type and the one action are set, and every request field
  // comes out as "-".
  CLog record;
  record.customType = "user_event";
  record.customActions.set(name, Value(value));
  DDLogInfo("%s", record.description().c_str());
}

}  // namespace lumra
