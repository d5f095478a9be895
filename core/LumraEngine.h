#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/LumraAuthorize.h"
#include "core/LumraEngineDelegate.h"
#include "core/LumraRequest.h"
#include "core/RequestReport.h"
#include "core/YaxoMurmo/YaxoMurmo.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The keychain service of the eight account items.
inline constexpr const char* kLumraKeychainServiceName = "LumraServiceNameUserInfo";
// Told when a sign-in holds for this run only: its account could not be stored for lack of room
// (LumraEngine::accountNotStoredText gives the text of each failure).
inline constexpr const char* kAccountNotStoredText =
    "存储空间不足，登录信息未能保存，下次打开时需要重新登录";

// The disk API application key and secret the sign-in signs with.
inline constexpr SettingKey kDiskAppKeySetting{"disk.app_key", "482057", false};
inline constexpr SettingKey kDiskAppSecretSetting{"disk.app_secret",
                                                  "3b9e07c4a1f25d86e0c7b4a92f61d385", true};

// The numbers of the disk API calls (LumraApiName).
enum LumraApiName : int {
  LumraApiDirGetList = 1,
  LumraApiDirCreateDir = 2,
  LumraApiFileGetQuota = 3,
  LumraApiFileGetFileInfo = 4,
  LumraApiDirDeleteDir = 5,
  LumraApiFileDeleteFile = 6,
  LumraApiFileCopyFile = 7,
  LumraApiFileMoveFile = 8,
  LumraApiFileRenameFile = 9,
  LumraApiDirRenameDir = 10,
  LumraApiDirMoveDir = 11,
  LumraApiFileShareFile = 12,
  LumraApiLinkcommonNew = 13,
  LumraApiCateGetList = 14,
  LumraApiCateGetLine = 15,
  LumraApiFileHot = 16,
  LumraApiCheckinCheckinInfo = 17,
  LumraApiCheckinCheckin = 18,
  LumraApiCheckinCheckinSendMurmo = 19,
  LumraApiMurmoAccountGetPrivacy = 20,
  LumraApiMurmoStatusesUpdate = 21,
  LumraApiSearchShare = 22,
  LumraApiFileSaveFileToMyBox = 23,
  LumraApiFileGetFileInfoAnon = 24,
  LumraApiSearchOwn = 25,
  LumraApiMurmoFriendshipsFriendsBilateral = 26,
  LumraApiMurmoSearchSuggestionsAtUsers = 27,
  LumraApiMurmoUsersShow = 28,
  LumraApiDirBatchDeleteDir = 29,
  LumraApiFileBatchDeleteFile = 30,
  LumraApiMurmoDirectMessagesNew = 31,
  LumraApiSharefriendNew = 32,
  LumraApiRecommendListForUser = 33,
  LumraApiRecommendListForFile = 34,
  LumraApiMurmoFriendshipsCreate = 35,
  LumraApiFileViewThumb = 36,
  LumraApiMurmoStatusesUpload = 37,
  LumraApiTaskIad = 38,
  LumraApiRevisionsContact = 39,
  LumraApiAuthSwapMurmoToken = 40,
};

// The one door to the disk service's JSON API. A screen owns an engine per kind of call, is its
// delegate, and asks for numbered calls. The engine serves stored answers of the five
// cacheable calls (1, 3, 12, 14, 26) from the reply cache, makes sure somebody is signed in
// before a call that needs the access token, runs one LumraRequest at a time (a new call drops
// the one in flight without a word), stores the answers of cacheable calls, writes one report
// record per call and tells its delegate the outcome.
//
// It also carries the account: it signs in (account name and password, a microblog token swap,
// single sign-on through the microblog client), saves, restores and clears the values held by
// the application delegate, tells whether someone is signed in, and hands single values to the
// rest of the system.
//
// Main thread only, except the class account accessors.
class LumraEngine : public LumraRequestDelegate,
                    public LumraAuthorizeDelegate,
                    public YaxoMurmoDelegate {
 public:
  using Params = LumraRequest::Params;
  using HeaderFields = LumraRequest::HeaderFields;

  // Reads the stored account into the application delegate, so the values are present from the
  // first engine on. The key and secret come from the settings.
  LumraEngine();
  LumraEngine(std::string appKey, std::string appSecret);
  // Drops the call in flight (as cancel does); the delegate hears nothing more.
  ~LumraEngine() override;
  LumraEngine(const LumraEngine&) = delete;
  LumraEngine& operator=(const LumraEngine&) = delete;

  // ---- Calls ----

  // The numbered call with "POST".
  void loadRequestWithApiNameParamsUseCache(int apiName, const Params& params, bool useCache);
  // Sets apiName; with useCache, a stored dictionary answer is handed to the delegate at once,
  // inside this call, and nothing else happens (also when nobody is signed in). Otherwise, or
  // on a miss, the call goes to the service.
  void loadRequestWithApiNameParamsUseCacheHttpMethod(int apiName, const Params& params,
                                                      bool useCache, const std::string& httpMethod);
  // withoutToken: sets apiName and calls without the cache, the sign-in check and the token
  // parameter (the answer is still stored for a cacheable number). Otherwise as above.
  void loadRequestWithApiNameParamsWithoutTokenUseCache(int apiName, const Params& params,
                                                        bool withoutToken, bool useCache);
  // The inner chain; these do not set apiName.
  void loadRequestWithApiNameParams(int apiName, const Params& params);
  void loadRequestWithApiNameParamsHttpMethod(int apiName, const Params& params,
                                              const std::string& httpMethod);
  void loadRequestWithApiNameParamsHttpMethodWithoutToken(int apiName, const Params& params,
                                                          const std::string& httpMethod,
                                                          bool withoutToken);
  void loadRequestWithApiURLHttpMethodParamsHttpHeaderFields(std::optional<std::string> url,
                                                             const std::string& httpMethod,
                                                             const Params& params,
                                                             const HeaderFields& headerFields);
  // The request road: the sign-in check (unless withoutToken), then the new request replaces
  // the one in flight, its report record opens and engineDidStartRequest is sent.
  void loadRequestWithApiURLHttpMethodParamsHttpHeaderFieldsWithoutToken(
      std::optional<std::string> url, const std::string& httpMethod, const Params& params,
      const HeaderFields& headerFields, bool withoutToken);

  // Stops the call in flight; its report record is closed with "request cancel" and the
  // delegate hears nothing of it.
  void cancel();
  // True while the last call started here waits for its answer: not answered, failed, dropped
  // or cancelled yet.
  bool isRequesting() const { return report_.isOpen(); }

  // While engineRequestDidSucceedWithResult runs: its result, shareable so that work handed to
  // another thread keeps the answer without copying it; null otherwise. Holders leave it as is.
  const std::shared_ptr<const Value>& sharedResult() const { return deliveredResult_; }

  // True for the calls whose answers are stored: 1, 3, 12, 14 and 26.
  bool shouldCache() const;
  bool shouldReportLogs() const { return true; }

  // The URL of a numbered call: the API base and the call's path; nothing outside 1 to 40.
  static std::optional<std::string> urlWithApiName(int apiName);
  // The reply-cache key of a call: "<apiName>_<md5 of the parameter text without "token">".
  static std::string ApiCacheKey(int apiName, const Params& params);

  // ---- Sign-in ----
  // Each exchange started here replaces the one in flight (which then reports nothing) and is
  // announced by engineDidStartLogIn; it ends in engineDidLogIn (the account is stored) or
  // engineDidFailToLogInWithError.

  // Signs in again from the stored account (on engineAuthorizeExpired and at start-up): with a
  // microblog token and its expiry, a token swap while the token has not expired (expiring
  // exactly now still counts), else a refresh with the stored refresh token, else a failure
  // without an error; otherwise, when signed in, the stored account name and password; otherwise
  // engineNotAuthorized.
  void logIn();
  // Signs in with an account name and password. They replace the stored ones only once the
  // service has accepted them.
  void logInUsingUsername(const std::string& username, const std::string& password);
  // Replaces the shared microblog client with a new one (delegate: this engine) and starts its
  // single sign-on; the token it obtains is stored and swapped.
  void ssoLogin();
  // The same, but refreshes the microblog token with refreshToken.
  void ssoReLogin(const std::string& refreshToken);
  // Swaps the stored microblog token.
  void switchToken();
  // Swaps murmoToken for a disk access token; nothing at all without a token.
  void switchToken(const std::optional<std::string>& murmoToken);
  // Ends every sign-in and token swap in flight, whichever engine began it (their answers are
  // dropped), deletes the stored account together with its user's passcode and wrong-entry count
  // (one write of the keychain, so that no instant has the account without its lock, nor a lock
  // left behind), clears the account values, then engineDidLogOut. When the keychain refuses the
  // write, nothing is deleted and the user stays signed in, as the next launch will find them:
  // false with *error (the keychain's).
  bool logOut(Error* error = nullptr);

  // What the user is told when a sign-in could not be stored, or a sign-out, for the keychain's
  // failure in error: only the cause the failure shows (no room, a store that may not be written,
  // a damaged one), then what it means for the user.
  static std::string accountNotStoredText(const Error& error);
  static std::string signOutNotStoredText(const Error& error);

  // The microblog client of the last single sign-on; nullptr before the first one.
  static std::shared_ptr<YaxoMurmo> sharedYaxoMurmo();
  // Test hook: drops the shared microblog client.
  static void resetSharedYaxoMurmoForTesting();

  // ---- Account ----

  // True when the user id, the access token and the microblog user id are present, together with
  // either the account name and password or the microblog token and its expiry.
  bool isLoggedIn() const;

  // Stores the application delegate's values in the keychain in one write, each replacing its
  // item; an absent value leaves its item as it was. A lock of that user that an interrupted
  // sign-out left spent goes in the same write. False, with nothing stored and *error the
  // keychain's, when the keychain refuses.
  bool saveAuthorizeDataToKeychain(Error* error = nullptr);
  // Loads the eight keychain items into the application delegate; an absent or unreadable item
  // gives an absent value.
  void readAuthorizeDataFromKeychain();
  // Clears the eight values in the application delegate, then deletes their keychain items (in
  // one write).
  void deleteAuthorizeDataInKeychain();

  // The signed-in account: the keys "userID", "accessToken", "username", "password",
  // "murmoUserID", "murmoToken", "murmoTokenExpirationDate" (a date) and "refreshMurmoToken",
  // each present when its value is set. Safe from any thread.
  static Value::Dictionary accountInfo();
  // One value of accountInfo(); nothing when it is not set or key is none of the eight.
  static std::optional<Value> accountInfoOfKey(const std::string& key);

  // The application delegate's values; the engine keeps no copy.
  std::optional<std::string> userID() const;
  std::optional<std::string> accessToken() const;
  std::optional<std::string> username() const;
  std::optional<std::string> password() const;
  std::optional<std::string> murmoUserID() const;

  // ---- State ----

  std::string appKey;
  std::string appSecret;
  // The owner screen; not owned, cleared by the screen before it goes away.
  LumraEngineDelegate* delegate = nullptr;
  // The number of the current or last numbered call.
  int apiName = 0;
  // The request in flight, or the last one.
  const std::shared_ptr<LumraRequest>& request() const { return request_; }
  // The sign-in exchange in flight, or the last one.
  const std::shared_ptr<LumraAuthorize>& authorize() const { return authorize_; }
  // The report record of the current call; empty when none is open.
  const std::string& reportActionID() const { return report_.actionID(); }

  // Test hook: receives every report record as it is closed (its id and its fields), the sign-in
  // exchanges' too.
  using ReportSink = RequestReport::Sink;
  static void setReportSinkForTesting(ReportSink sink);

  // LumraRequestDelegate.
  void requestDidReceiveResponseHeaders(LumraRequest& request,
                                        const HTTPHeaders& responseHeaders) override;
  void requestDidFailWithError(LumraRequest& request, const Error& error) override;
  void requestDidFinishLoadingWithResult(LumraRequest& request, const Value& result) override;

  // LumraAuthorizeDelegate.
  void authorizeDidSucceedWithAccessTokenUserIDMurmoUserID(LumraAuthorize& authorize,
                                                           const std::string& accessToken,
                                                           const std::string& userID,
                                                           const std::string& murmoUserID) override;
  void authorizeDidFailWithError(LumraAuthorize& authorize, const Error& error) override;

  // YaxoMurmoDelegate: a token obtained by the microblog client is stored and swapped; its
  // failure is a failed sign-in; its other reports change nothing.
  void yaxomurmoDidLogIn(YaxoMurmo& yaxomurmo) override;
  void yaxomurmoLogInDidFailWithError(YaxoMurmo& yaxomurmo, const Error& error) override;

 private:
  // A new exchange with this engine as delegate, replacing the one in flight.
  LumraAuthorize& newAuthorize();
  // Replaces the shared microblog client with a new one reporting to this engine.
  YaxoMurmo& newSharedYaxoMurmo();
  // Hands result to the delegate's engineRequestDidSucceedWithResult, as sharedResult meanwhile.
  void deliverResult(std::shared_ptr<const Value> result);

  std::shared_ptr<LumraRequest> request_;
  std::shared_ptr<const Value> deliveredResult_;
  RequestReport report_;
  std::shared_ptr<LumraAuthorize> authorize_;
  // The account name and password of the password sign-in in flight, stored once it succeeds.
  std::optional<std::pair<std::string, std::string>> pendingCredentials_;
  // Lets a callback see whether the delegate destroyed the engine.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumra
