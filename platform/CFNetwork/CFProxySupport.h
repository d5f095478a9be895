#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class NSURL;

// Proxy URLs ("http://host:port/" or "host:port") by scheme, and hosts to reach directly. Each
// setting left empty falls back to the conventional environment variable: http_proxy (lower
// case only: CGI programs get HTTP_PROXY from a request header), https_proxy or HTTPS_PROXY,
// all_proxy or ALL_PROXY, no_proxy or NO_PROXY.
inline constexpr SettingKey kProxyHTTPSetting{"proxy.http", "", false};
inline constexpr SettingKey kProxyHTTPSSetting{"proxy.https", "", false};
inline constexpr SettingKey kProxyAllSetting{"proxy.all", "", false};
// Comma-separated: "*" for every host, a host name (also matching its subdomains, with or
// without a leading "."), an IP address; each optionally with ":port".
inline constexpr SettingKey kProxyNoProxySetting{"proxy.no_proxy", "", false};

// Keys of the system proxy settings dictionary, with the platform's values.
inline constexpr const char* kCFNetworkProxiesHTTPEnable = "HTTPEnable";
inline constexpr const char* kCFNetworkProxiesHTTPProxy = "HTTPProxy";
inline constexpr const char* kCFNetworkProxiesHTTPPort = "HTTPPort";
inline constexpr const char* kCFNetworkProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr const char* kCFNetworkProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr const char* kCFNetworkProxiesHTTPSPort = "HTTPSPort";
inline constexpr const char* kCFNetworkProxiesSOCKSEnable = "SOCKSEnable";
inline constexpr const char* kCFNetworkProxiesSOCKSProxy = "SOCKSProxy";
inline constexpr const char* kCFNetworkProxiesSOCKSPort = "SOCKSPort";
inline constexpr const char* kCFNetworkProxiesExceptionsList = "ExceptionsList";

// Keys and types of one proxy entry for a URL.
inline constexpr const char* kCFProxyTypeKey = "kCFProxyTypeKey";
inline constexpr const char* kCFProxyHostNameKey = "kCFProxyHostNameKey";
inline constexpr const char* kCFProxyPortNumberKey = "kCFProxyPortNumberKey";
inline constexpr const char* kCFProxyAutoConfigurationURLKey = "kCFProxyAutoConfigurationURLKey";
inline constexpr const char* kCFProxyTypeNone = "kCFProxyTypeNone";
inline constexpr const char* kCFProxyTypeHTTP = "kCFProxyTypeHTTP";
inline constexpr const char* kCFProxyTypeHTTPS = "kCFProxyTypeHTTPS";
inline constexpr const char* kCFProxyTypeSOCKS = "kCFProxyTypeSOCKS";
inline constexpr const char* kCFProxyTypeAutoConfigurationURL = "kCFProxyTypeAutoConfigurationURL";

// The system proxy settings, from the settings and environment above.
Value::Dictionary CFNetworkCopySystemProxySettings();
// The same from a given look-up of variables (a setting name or an environment variable name to
// its value), for tests.
Value::Dictionary CFNetworkProxySettingsFromVariables(
    const std::function<std::optional<std::string>(std::string_view)>& lookup);

// The proxies to try for url, in order: one entry whose type is HTTP (for "http"), HTTPS (for
// "https"), SOCKS, or kCFProxyTypeNone for a direct connection. nullopt, with error, when url
// has no scheme or host.
std::optional<Value::Array> CFNetworkCopyProxiesForURL(const NSURL& url,
                                                       const Value::Dictionary& proxySettings,
                                                       Error* error = nullptr);

// Proxy auto-configuration scripts are code downloaded from the network; this stack does not
// run them. Always nullopt with a kCFErrorPACFileError error, so the request goes without a
// proxy.
std::optional<Value::Array> CFNetworkCopyProxiesForAutoConfigurationScript(std::string_view script,
                                                                           const NSURL& url,
                                                                           Error* error = nullptr);

}  // namespace lumra
