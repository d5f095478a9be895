#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSURLConnection.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class YaxoMurmo;
class YaxoMurmoRequest;

// The Murmo OAuth host (https), without a trailing slash: its "/2/oauth2/" paths authorise and
// issue tokens, "/2/" is the API base.
inline constexpr SettingKey kYaxoMurmoOAuthURL{"murmo.oauth_url", "https://127.0.0.1:8443", false};

// The OAuth host's URL followed by path ("/2/oauth2/access_token").
std::string YaxoMurmoOAuthURL(std::string_view path);

inline constexpr const char* kYaxoMurmoSDKErrorDomain = "YaxoMurmoSDKErrorDomain";
enum YaxoMurmoErrorCode : long {
  kYaxoMurmoErrorCodeParseError = 200,
  kYaxoMurmoErrorCodeSSOParamsError = 202,
  kYaxoMurmoErrorCodeTokenExpired = 21315,
};

// What one exchange reports. Every method is optional.
class YaxoMurmoRequestDelegate {
 public:
  virtual ~YaxoMurmoRequestDelegate() = default;
  virtual void requestDidReceiveResponse(YaxoMurmoRequest*, const NSHTTPURLResponse&) {}
  // The whole reply body, before it is parsed.
  virtual void requestDidReceiveRawData(YaxoMurmoRequest*, const Data&) {}
  // request is null when no request could be made (an API call without a valid token).
  virtual void requestDidFailWithError(YaxoMurmoRequest*, const Error&) {}
  virtual void requestDidFinishLoadingWithResult(YaxoMurmoRequest*, const Value&) {}
};

// One HTTP exchange with the Murmo OAuth host, its JSON reply parsed strictly.
//
// The URL carries the text parameters in its query for every method; a POST carries them again
// in a multipart body with a fixed boundary (the Murmo host reads them from either). Data values
// among the parameters go only into a POST body, as binary parts. A reply whose "error_code" is
// not 0 is an error in kYaxoMurmoSDKErrorDomain with that code. The token-invalid codes (21314 to
// 21317, 21327, 21332) of a request tracked by a YaxoMurmo go to that client; an untracked
// request (a token request) reports them to its delegate like any other error, so a sign-in that
// waits on it always ends.
//
// Runs on the thread that connects it (the main thread). Requests live in shared_ptrs and stay
// alive while they report, so a delegate may drop its request from a callback. The delegate and
// the back-pointer are not owned: their owners clear them before they go.
class YaxoMurmoRequest : public NSURLConnectionDelegate,
                         public std::enable_shared_from_this<YaxoMurmoRequest> {
 public:
  static constexpr const char* kRequestStringBoundary =
      "293iosfksdfkiowjksdf31jsiuwq003s02dsaffafass3qw";
  static constexpr TimeInterval kRequestTimeOutInterval = 180;

  static std::shared_ptr<YaxoMurmoRequest> requestWithURL(std::string url, std::string httpMethod,
                                                          Value::Dictionary params,
                                                          YaxoMurmoRequestDelegate* delegate);
  // The same with "access_token" added to the parameters.
  static std::shared_ptr<YaxoMurmoRequest> requestWithAccessToken(
      const std::string& accessToken, std::string url, std::string httpMethod,
      Value::Dictionary params, YaxoMurmoRequestDelegate* delegate);

  // baseURL, then "&" when it has a query or "?" otherwise (also without parameters), then the
  // text parameters in order as key=value, the value percent-escaped as UTF-8 with
  // !*'();:@&=+$,/?%#[] escaped too. Data values are left out.
  static std::string serializeURL(const std::string& baseURL, const Value::Dictionary& params,
                                  const std::string& httpMethod);
  // The percent-decoded value of the first "name=" in url, up to the next "&". nullopt when
  // there is none, or when that first occurrence does not follow the start, "#", "&" or "?"
  // (later occurrences are not looked at).
  static std::optional<std::string> getParamValueFromUrl(const std::string& url,
                                                         std::string paramName);

  YaxoMurmoRequest(std::string url, std::string httpMethod, Value::Dictionary params,
                   YaxoMurmoRequestDelegate* delegate);
  ~YaxoMurmoRequest() override;
  YaxoMurmoRequest(const YaxoMurmoRequest&) = delete;
  YaxoMurmoRequest& operator=(const YaxoMurmoRequest&) = delete;

  // The client that tracks this request; null for token requests.
  YaxoMurmo* yaxomurmo = nullptr;
  std::string url;
  std::string httpMethod;
  Value::Dictionary params;
  YaxoMurmoRequestDelegate* delegate = nullptr;
  std::shared_ptr<NSURLConnection> connection;
  Data responseData;

  // Starts the exchange on the current thread's run loop.
  void connect();
  // Drops what was received and stops the exchange without any report.
  void disconnect();

  // The POST body for the parameters, and whether it has binary parts (then it is sent as
  // multipart/form-data with its closing boundary).
  Data postBody(bool* hasBinaryParts = nullptr) const;

  void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse&) override;
  void connectionDidReceiveData(NSURLConnection&, const Data&) override;
  void connectionDidFinishLoading(NSURLConnection&) override;
  void connectionDidFailWithError(NSURLConnection&, const Error&) override;

 private:
  void handleResponseData(const Data& data);
  void failWithError(const Error& error);
  // Releases the buffer and the connection and tells the tracking client.
  void finish();
};

}  // namespace lumra
