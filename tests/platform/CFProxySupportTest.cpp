#include <gtest/gtest.h>

#include <map>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The first proxy entry for url under the given variables, as "type host:port" ("none" for a
// direct connection).
std::string ProxyFor(const Vars& vars, const std::string& url) {
  Value::Dictionary settings =
      CFNetworkProxySettingsFromVariables([&](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
      });
  std::optional<Value::Array> proxies =
      CFNetworkCopyProxiesForURL(*NSURL::URLWithString(url), settings);
  if (!proxies || proxies->empty()) return "failed";
  const Value& first = proxies->front();
  std::string type = first[kCFProxyTypeKey].stringValue();
  if (type == kCFProxyTypeNone) return "none";
  std::string shortType = type == kCFProxyTypeHTTP    ? "http"
                          : type == kCFProxyTypeHTTPS ? "https"
                          : type == kCFProxyTypeSOCKS ? "socks"
                                                      : type;
  return shortType + " " + first[kCFProxyHostNameKey].stringValue() + ":" +
         std::to_string(first[kCFProxyPortNumberKey].int64Value());
}

TEST(CFProxySupportTest, ProxiesFromVariables) {
  struct Case {
    Vars vars;
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "http://example.com/", "none"},
      {{{"http_proxy", "http://proxy.lan:3128/"}}, "http://example.com/", "http proxy.lan:3128"},
      {{{"http_proxy", "http://proxy.lan:3128/"}}, "https://example.com/", "none"},
      // Upper-case HTTP_PROXY may come from a request header under CGI: ignored.
      {{{"HTTP_PROXY", "evil:1"}}, "http://example.com/", "none"},
      {{{"HTTPS_PROXY", "Proxy.LAN:8443"}}, "https://example.com/", "https proxy.lan:8443"},
      {{{"https_proxy", "user:secret@p:81"}}, "https://example.com/x", "https p:81"},
      {{{"all_proxy", "http://p"}}, "http://example.com/", "http p:1080"},
      {{{"all_proxy", "http://p:9"}, {"http_proxy", "h:8"}}, "http://a/", "http h:8"},
      {{{"all_proxy", "http://p:9"}, {"http_proxy", "h:8"}}, "https://a/", "https p:9"},
      {{{"ALL_PROXY", "socks5://s:1081"}}, "https://a/", "socks s:1081"},
      {{{"http_proxy", "ftp://p:1"}}, "http://a/", "none"},
      {{{"http_proxy", "p:99999"}}, "http://a/", "none"},
      {{{"http_proxy", "[::1]:3128"}}, "http://a/", "http ::1:3128"},
      // Settings win over the environment.
      {{{"proxy.http", "set:1"}, {"http_proxy", "env:2"}}, "http://a/", "http set:1"},
      // Exceptions.
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "http://example.com/", "none"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "http://www.example.com/", "none"},
      {{{"http_proxy", "p:1"}, {"no_proxy", ".example.com"}}, "http://example.com/", "none"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "http://badexample.com/", "http p:1"},
      {{{"http_proxy", "p:1"}, {"NO_PROXY", "a.b, 127.0.0.1"}}, "http://127.0.0.1:5/", "none"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "a.b:8080"}}, "http://a.b/", "http p:1"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "a.b:8080"}}, "http://a.b:8080/", "none"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "*"}}, "http://anything/", "none"},
      {{{"http_proxy", "p:1"}, {"proxy.no_proxy", "x.y"}}, "http://x.y/", "none"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [k, v] : c.vars) label += k + "=" + v + " ";
    EXPECT_EQ(ProxyFor(c.vars, c.url), c.expected) << label << c.url;
  }
}

TEST(CFProxySupportTest, SystemSettingsReadTheSettings) {
  Settings::setOverride(kProxyHTTPSSetting.name, "secure-proxy:8443");
  Value::Dictionary settings = CFNetworkCopySystemProxySettings();
  Settings::clearOverride(kProxyHTTPSSetting.name);
  EXPECT_EQ(settings[kCFNetworkProxiesHTTPSProxy].stringValue(), "secure-proxy");
  EXPECT_EQ(settings[kCFNetworkProxiesHTTPSPort].int64Value(), 8443);
}

TEST(CFProxySupportTest, URLWithoutHostFails) {
  Error error;
  EXPECT_FALSE(CFNetworkCopyProxiesForURL(*NSURL::URLWithString("file:///tmp/x"), {}, &error));
  EXPECT_EQ(error.domain, kCFErrorDomainCFNetwork);
}

TEST(CFProxySupportTest, AutoConfigurationScriptsAreNotRun) {
  Error error;
  std::optional<Value::Array> proxies = CFNetworkCopyProxiesForAutoConfigurationScript(
      "function FindProxyForURL(url, host) { return \"PROXY evil:1\"; }",
      *NSURL::URLWithString("http://example.com/"), &error);
  EXPECT_FALSE(proxies);
  EXPECT_EQ(error.domain, kCFErrorDomainCFNetwork);
  EXPECT_EQ(error.code, kCFErrorPACFileError);
}

}  // namespace
}  // namespace lumra
