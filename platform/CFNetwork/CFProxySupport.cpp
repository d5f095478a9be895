/*
 * Derives proxy settings from named settings and environment variables, then picks the proxy entry
 * for one URL. CFNetworkProxySettingsFromVariables parses each proxy URL into a host and port and
 * fills a settings dictionary. CFNetworkCopyProxiesForURL reads that dictionary, checks the
 * exception list first, and answers a one-entry array: HTTP, HTTPS, SOCKS or direct. Proxy URL
 * parsing and exception matching share SplitHostPort, so both accept the same host forms.
 */
#include "platform/CFNetwork/CFProxySupport.h"

#include <algorithm>
#include <cstdlib>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

namespace {

// The casts to unsigned char keep bytes above 127 from reaching isspace as negative values.
std::string_view ProxyTrim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits "host", "host:port" or "[v6]:port"; port 0 when absent, -1 when malformed.
std::pair<std::string, int> SplitHostPort(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  // Bracketed form: the host is what lies between the brackets, so "[::1]:8080" gives "::1" and
  // 8080.
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {"", -1};
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {"", -1};
      port = rest.substr(1);
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int number = 0;
  if (!port.empty()) {
    // Refusing more than five digits keeps the sum within int. "99999" passes this check but fails
    // the range test below.
    if (port.size() > 5) return {"", -1};
    for (char c : port) {
      if (c < '0' || c > '9') return {"", -1};
      number = number * 10 + (c - '0');
    }
    // An explicit port of 0 is refused, because 0 is what callers read as "no port given".
    if (number == 0 || number > 65535) return {"", -1};
  }
  // The host is lowercased, so exception entries and proxy hosts compare without regard to case.
  return {ASCIILowercase(host), number};
}

struct ProxyURL {
  bool socks = false;
  std::string host;
  int port = 0;
};

// "http://user:pw@host:port/", "host:port", "socks5://host": nullopt for what cannot be used.
// Credentials in the URL are dropped: nothing here may carry them onward.
std::optional<ProxyURL> ParseProxyURL(std::string_view text) {
  text = ProxyTrim(text);
  if (text.empty()) return std::nullopt;
  ProxyURL proxy;
  if (std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    std::string scheme = ASCIILowercase(text.substr(0, sep));
    if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
        scheme == "socks5h") {
      proxy.socks = true;
    } else if (scheme != "http") {
      return std::nullopt;
    }
    text.remove_prefix(sep + 3);
  }
  text = text.substr(0, text.find_first_of("/?#"));
  // rfind cuts at the last '@', so a password that holds '@' is still removed whole.
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  auto [host, port] = SplitHostPort(text);
  if (port < 0 || host.empty()) return std::nullopt;
  proxy.host = host;
  // The customary default port of proxies named without one.
  proxy.port = port ? port : 1080;
  return proxy;
}

bool MatchesException(const std::string& host, int port, std::string_view entry) {
  entry = ProxyTrim(entry);
  // "*" is checked before parsing, since SplitHostPort would not give it a usable host.
  if (entry == "*") return true;
  auto [pattern, entryPort] = SplitHostPort(entry);
  if (entryPort < 0 || pattern.empty()) return false;
  // An entry with a port matches only that port; an entry without one matches any port.
  if (entryPort != 0 && entryPort != port) return false;
  // The leading dot is dropped, so ".example.com" also matches example.com itself.
  if (pattern.front() == '.') pattern.erase(0, 1);
  if (pattern.empty()) return false;
  if (host == pattern) return true;
  return host.size() > pattern.size() && host.ends_with(pattern) &&
         host[host.size() - pattern.size() - 1] == '.';
}

Value ProxyEntry(const char* type, const Value& host, const Value& port) {
  Value::Dictionary entry;
  entry.set(kCFProxyTypeKey, type);
  entry.set(kCFProxyHostNameKey, host);
  entry.set(kCFProxyPortNumberKey, port);
  return Value(std::move(entry));
}

Value DirectEntry() {
  Value::Dictionary entry;
  entry.set(kCFProxyTypeKey, kCFProxyTypeNone);
  return Value(std::move(entry));
}

}  // namespace

Value::Dictionary CFNetworkProxySettingsFromVariables(
    const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  // Names are tried in order, and a value that is only whitespace counts as unset, so an empty
  // setting falls back to its environment variables.
  auto first = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (std::string_view name : names) {
      std::optional<std::string> v = lookup(name);
      if (v && !ProxyTrim(*v).empty()) return v;
    }
    return std::nullopt;
  };
  std::optional<std::string> http = first({kProxyHTTPSetting.name, "http_proxy"});
  std::optional<std::string> https = first({kProxyHTTPSSetting.name, "https_proxy", "HTTPS_PROXY"});
  std::optional<std::string> all = first({kProxyAllSetting.name, "all_proxy", "ALL_PROXY"});
  std::optional<std::string> noProxy = first({kProxyNoProxySetting.name, "no_proxy", "NO_PROXY"});

  Value::Dictionary settings;
  auto apply = [&](const std::optional<std::string>& text, const char* enable, const char* hostKey,
                   const char* portKey) {
    if (!text) return;
    std::optional<ProxyURL> proxy = ParseProxyURL(*text);
    if (!proxy) return;
    // A socks URL goes to the SOCKS keys whichever variable held it.
    if (proxy->socks) {
      enable = kCFNetworkProxiesSOCKSEnable;
      hostKey = kCFNetworkProxiesSOCKSProxy;
      portKey = kCFNetworkProxiesSOCKSPort;
    }
    // The first source to claim an enable key wins. Because http and https are applied before all,
    // all_proxy only fills schemes left unset. Of two socks URLs, only the first is kept.
    if (settings.contains(enable)) return;
    settings.set(enable, 1);
    settings.set(hostKey, proxy->host);
    settings.set(portKey, proxy->port);
  };
  apply(http, kCFNetworkProxiesHTTPEnable, kCFNetworkProxiesHTTPProxy, kCFNetworkProxiesHTTPPort);
  apply(https, kCFNetworkProxiesHTTPSEnable, kCFNetworkProxiesHTTPSProxy,
        kCFNetworkProxiesHTTPSPort);
  apply(all, kCFNetworkProxiesHTTPEnable, kCFNetworkProxiesHTTPProxy, kCFNetworkProxiesHTTPPort);
  apply(all, kCFNetworkProxiesHTTPSEnable, kCFNetworkProxiesHTTPSProxy, kCFNetworkProxiesHTTPSPort);
  if (noProxy) {
    Value::Array exceptions;
    std::string_view list = *noProxy;
    // Items are trimmed and empty items are skipped, so "a, ,b" gives two exceptions. The list key
    // is set only when one remains.
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view item = ProxyTrim(list.substr(0, comma));
      if (!item.empty()) exceptions.emplace_back(std::string(item));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    if (!exceptions.empty()) settings.set(kCFNetworkProxiesExceptionsList, std::move(exceptions));
  }
  return settings;
}

Value::Dictionary CFNetworkCopySystemProxySettings() {
  return CFNetworkProxySettingsFromVariables(
      [](std::string_view name) -> std::optional<std::string> {
        // The four setting names are answered from Settings alone; every other name is read from
        // the environment.
        for (const SettingKey* key :
             {&kProxyHTTPSetting, &kProxyHTTPSSetting, &kProxyAllSetting, &kProxyNoProxySetting}) {
          if (name == key->name) return Settings::value(*key);
        }
        if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
        return std::nullopt;
      });
}

std::optional<Value::Array> CFNetworkCopyProxiesForURL(const NSURL& url,
                                                       const Value::Dictionary& proxySettings,
                                                       Error* error) {
  if (!url.scheme() || !url.host()) {
    SetError(error, CFNetworkError(kCFURLErrorUnknown, "The URL names no scheme or host."));
    return std::nullopt;
  }
  std::string scheme = ASCIILowercase(*url.scheme());
  const std::string& host = *url.host();
  int port = url.port().value_or(scheme == "https" ? 443 : 80);
  // Exceptions are checked before any proxy, so a listed host always goes direct.
  if (const Value::Array* exceptions = proxySettings[kCFNetworkProxiesExceptionsList].array()) {
    for (const Value& entry : *exceptions) {
      if (const std::string* text = entry.string(); text && MatchesException(host, port, *text)) {
        return Value::Array{DirectEntry()};
      }
    }
  }
  if (scheme == "http" && proxySettings[kCFNetworkProxiesHTTPEnable].boolValue()) {
    return Value::Array{ProxyEntry(kCFProxyTypeHTTP, proxySettings[kCFNetworkProxiesHTTPProxy],
                                   proxySettings[kCFNetworkProxiesHTTPPort])};
  }
  if (scheme == "https" && proxySettings[kCFNetworkProxiesHTTPSEnable].boolValue()) {
    return Value::Array{ProxyEntry(kCFProxyTypeHTTPS, proxySettings[kCFNetworkProxiesHTTPSProxy],
                                   proxySettings[kCFNetworkProxiesHTTPSPort])};
  }
  // SOCKS is the fallback for any scheme, including http or https when that scheme's own proxy is
  // not enabled.
  if (proxySettings[kCFNetworkProxiesSOCKSEnable].boolValue()) {
    return Value::Array{ProxyEntry(kCFProxyTypeSOCKS, proxySettings[kCFNetworkProxiesSOCKSProxy],
                                   proxySettings[kCFNetworkProxiesSOCKSPort])};
  }
  return Value::Array{DirectEntry()};
}

std::optional<Value::Array> CFNetworkCopyProxiesForAutoConfigurationScript(std::string_view,
                                                                           const NSURL&,
                                                                           Error* error) {
  SetError(error,
           CFNetworkError(kCFErrorPACFileError, "Proxy auto-configuration scripts are not run."));
  return std::nullopt;
}

}  // namespace lumra
