#pragma once

#include <memory>
#include <string>

#include "core/LumraAuthorizeDelegate.h"
#include "core/LumraRequest.h"
#include "core/RequestReport.h"

namespace lumra {

// One sign-in exchange with the disk API: either account name and password, signed with the
// app secret ("?m=auth&a=get_token"), or a microblog access token swapped for a disk access
// token under a signed "Authorization" header ("?m=auth&a=swap_murmo_token"). Each exchange
// writes one report record; the password and the tokens are never written in the clear.
//
// Main thread only. Make it with std::make_shared: it stays alive while it reports, so its owner
// may replace it from a delegate call. Destroying it stops the exchange; a replaced exchange
// reports nothing.
class LumraAuthorize : public LumraRequestDelegate,
                       public std::enable_shared_from_this<LumraAuthorize> {
 public:
  LumraAuthorize(std::string appKey, std::string appSecret);
  ~LumraAuthorize() override;
  LumraAuthorize(const LumraAuthorize&) = delete;
  LumraAuthorize& operator=(const LumraAuthorize&) = delete;

  // Stops the exchange in flight, then posts the signed account name and password.
  void startAuthorizeUsingUsername(const std::string& username, const std::string& password);
  // Stops the exchange in flight, then posts the swap of the microblog access token.
  void startAuthorizeSwitchToken(const std::string& murmoToken);
  // Stops every exchange in flight, whichever engine began it; none of them reports anything
  // more. A sign-out calls it: an answer to an exchange begun before it must not sign in again.
  static void stopAllExchanges();

  // The 64 lower-case hex digits of HMAC-SHA256 under appSecret over
  // "account=<username>&appkey=<appKey>&password=<password>&time=<time>", values unencoded.
  std::string signatureWithUsername(const std::string& username, const std::string& password,
                                    const std::string& time) const;
  // "Authorization": "Murmo " and the JSON object {"appkey", "access_token", "expires" (now +
  // one day, Unix seconds), "sign"}, where sign is the characters 6 to 15 of the Base64 text of
  // HMAC-SHA1 under the disk app secret over app key, token and expires; and "User-Agent".
  static LumraRequest::HeaderFields requestHeadersWithMurmoAccessTokenAuthorization(
      const std::string& murmoToken);

  // Close the report record as a success, or with the error's level, number and text.
  void reportSuccess(const LumraRequest& request);
  void reportError(const Error& error, const LumraRequest& request);

  std::string appKey;
  std::string appSecret;
  // Not owned; cleared by the owner before it goes away.
  LumraAuthorizeDelegate* delegate = nullptr;
  // The exchange in flight, or the last one.
  const std::shared_ptr<LumraRequest>& request() const { return request_; }
  // The report record of the exchange; empty once it is closed.
  const std::string& reportActionID() const { return report_.actionID(); }

  // LumraRequestDelegate.
  void requestDidReceiveResponseHeaders(LumraRequest& request,
                                        const HTTPHeaders& responseHeaders) override;
  void requestDidFinishLoadingWithResult(LumraRequest& request, const Value& result) override;
  void requestDidFailWithError(LumraRequest& request, const Error& error) override;

 private:
  // Stops the exchange in flight and closes its record.
  void stop();
  void start(const std::string& url, LumraRequest::Params params,
             LumraRequest::HeaderFields headers, std::string reportContent);
  void failWithAnswer(const LumraRequest& request);

  std::shared_ptr<LumraRequest> request_;
  RequestReport report_;
};

}  // namespace lumra
