#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevServiceModule.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The disk service's JSON API, in memory: users with passwords and microblog tokens, each with
// a folder tree and files (content, SHA-1, MD5), quota, share links, the hot list and the task
// and banner call. It starts from a seed (a small JSON file with a demo account by default).
//
// Calls are addressed as the client does: "/?m=<module>&a=<action>" plus a path
// ("/1/task/iad"; the push paths are PushEndpoints'); parameters come from the query and an
// url-encoded form body alike. Every answer is {"err_code", "err_msg", "data"} with the
// "x-lumra-cip" header. A call other than the sign-in ones needs a valid "token" parameter,
// else it is answered with "err_code" 702 (sign-in expired).
//
//   /?m=auth&a=get_token          account, password, appkey, time, signature, app_type
//   /?m=auth&a=swap_murmo_token   header "Authorization: Murmo {appkey, access_token, expires,
//                                 sign}"
//   /?m=dir&a=getlist             dir_id                       -> {"items": [folders, files]}
//   /?m=dir&a=create_dir          parent_id, create_name       -> the new folder entry
//   /?m=dir&a=delete_dir          dir_id (with everything in it)
//   /?m=dir&a=rename_dir          dir_id, new_name
//   /?m=dir&a=batch_delete_dir    dir_ids ("1,2,3"; all or nothing)
//   /?m=file&a=get_quota                                       -> {"total", "used"}
//   /?m=file&a=get_file_info      fid                          -> the entry with "s3_url"
//   /?m=file&a=delete_file        fid
//   /?m=file&a=rename_file        fid, new_name
//   /?m=file&a=batch_delete_file  fids ("1,2,3"; all or nothing)
//   /?m=file&a=share_file         fid                          -> {"url", "murmo_url", "password"}
//   /1/linkcommon/new             fid                          -> as share_file
//   /1/sharefriend/new            fid, yaxo_uids ("u1,u2,")    -> as share_file
//   /?m=search&a=own&v=1          keyword (at most 20 characters), page_size -> {"items": [...]}
//   /?m=file&a=hot&type=ios       page_no, page_size (50; at most 100), cid -> {"items": a page
//                                 of the hot list, or of one category's}; err_code 909 for
//                                 page numbers or sizes out of range
//   /?m=search&a=share&v=1        page, keyword              -> {"items": a page (50) of the hot
//                                 files whose names hold the keyword, any case}
//   /?m=cate&a=getList            pid ("0"), type            -> [the categories under pid]
//   /?m=recommend&a=list_for_user page_no, page_size (100)   -> [a page of the recommendations]
//   /1/task/iad                   hot_fid, hot_client          -> {"is_task_complete",
//                                                                  "is_top", "ad"}
//   /?m=file&a=get_file_info_anon&v=1  fid                   -> a shared file's entry with
//                                                                  "s3_url" (any user's); a
//                                 token is optional, but one that is sent must be valid
//   /?m=file&a=save_file_to_my_box&v=1  dir_id, fid          -> a copy of another user's shared
//                                 file in the own folder; err_code 3 no such file or folder, 4
//                                 the name is taken there, 7 over quota, 802 not shared
//   /murmo/statuses/update        status, lat, long          -> the microblog status, recorded;
//                                 err_code 20019 the same text again, 10013 no microblog user
//   GET /s3/<sha1>                the content of a file (where "s3_url" points), with "ETag" (the
//                                 quoted MD5); "Range: bytes=N-" gives 206 with "Content-Range"
//                                 unless "If-Range" names another ETag (then the whole 200); a
//                                 range past the end gives 416
//   /?m=recommend&a=list_for_file  page_size, fid           -> the shared files related to fid
//   /?m=file&a=view_thumb         fid, size, share ("1": a shared file) -> the thumbnail address
//   GET /murmo/friendships/friends/bilateral  uid, count   -> {"users": the microblog user's
//                                 mutual friends, "profile_image_url" under /avatar/}
//   GET /murmo/search/suggestions/at_users  q, type    -> [{"uid", "nickname"}] whose names hold q
//   /murmo/direct_messages/new    uid, text, action        -> the message, recorded per receiver
//   GET /avatar/<name>            a friend's avatar: PNG, one text/html page, one broken PNG
//   /?m=checkin&a=checkinInfo&v=1                            -> 0 before today's check-in, else 1
//   /?m=checkin&a=checkin&v=1      once a day (UTC)           -> [MB won, luck stars]; err_code
//                                 1 checked in already
//   /?m=checkin&a=checkinSendMurmo&v=1  msg, after today's check-in, once -> MB won; err_code
//                                 1 posted already, 2 not checked in today
//   GET /murmo/users/show         the signed-in microblog user: {"id", "name", "screen_name",
//                                 "profile_image_url" (/profile/<id>.png, a PNG)}
//   GET /task/banner.png, /task/page   the task banner's picture (PNG, with Content-Length) and
//                                 its page; the seed's relative task addresses point there
//   GET /thumb/<sha1>[?size=N]    a small PNG of a picture (where a picture entry's "thumbnail"
//                                 points), N pixels on its longer side (100 by default), with an
//                                 ETag; 304 to a matching If-None-Match; 404 when no picture
//
// The seed gives a file's content as text ("content") or as Base64 ("content_base64").
//
// Handlers run on the service's threads; the state is guarded by one lock.
class DiskService : public DevServiceModule {
 public:
  struct User {
    std::string uid;
    std::string murmoUid;
    std::string account;
    std::string password;
    std::string murmoToken;
    std::uint64_t quota = 0;
  };
  struct Call {
    const DevRequest& request;
    std::map<std::string, std::string> params;
    std::string uid;  // the signed-in user of a call that needs the token
  };
  struct Reply {
    long errCode = 0;
    std::string errMsg;
    Value data;
    // When set, sent as the whole body in place of {"err_code", "err_msg", "data"}.
    std::optional<Value> body;
  };
  using Action = std::function<Reply(Call& call)>;

  // The seed file next to the service's sources.
  static std::string defaultSeedPath();

  // Seeded from the file at seedPath; a file that cannot be read leaves the service empty.
  explicit DiskService(const std::string& seedPath = defaultSeedPath());
  // Seeded from a parsed seed.
  explicit DiskService(const Value& seed);

  void registerHandlers(DevService& service) override;

  // Adds (or replaces) the action "m=<module>&a=<action>".
  void addAction(const std::string& module, const std::string& action, bool needsToken,
                 Action handler);

  // For tests and benchmarks: a valid token for uid, forgetting every token, and adding entries.
  std::string issueToken(const std::string& uid);
  void expireTokens();
  // The microblog user id of the account a valid token belongs to.
  std::optional<std::string> murmoUidOfToken(const std::string& token) const;
  // The user a valid token belongs to.
  std::optional<std::string> uidOfToken(const std::string& token) const;
  std::uint64_t addFolder(const std::string& uid, std::uint64_t parentId, const std::string& name);
  std::uint64_t addFile(const std::string& uid, std::uint64_t dirId, const std::string& name,
                        const Data& content);
  // For the upload hosts. A new entry in folder dirId whose content is that of a file already
  // stored with this SHA-1 (any user's); nothing when none is. The entry as listed, with "fid".
  // When the folder already holds a file of that name and SHA-1, that entry, and no new one.
  std::optional<Value> copyFileWithSHA1(const std::string& uid, std::uint64_t dirId,
                                        const std::string& name, const std::string& sha1);
  // A new entry whose content is the file at path (kept there, owned by the caller). Both take
  // a free name: a taken "a.txt" becomes "a(1).txt", "a(2).txt", ...
  Value addStoredFile(const std::string& uid, std::uint64_t dirId, const std::string& name,
                      const std::string& path, std::uint64_t length, const std::string& sha1,
                      const std::string& md5);
  // Whether folder dirId of uid exists (0, the root, always does).
  bool hasFolder(const std::string& uid, std::uint64_t dirId) const;

  // Test hooks for the next body of /s3/<sha1> (cuts and failures go through
  // DevService::scriptNextReply): a 302 to `location`; the whole body as if no Range was asked;
  // only the first `bytes` bytes, told by Content-Length or by the end of the connection.
  struct BodyHook {
    enum class Kind { kRedirect, kIgnoreRange, kShort, kShortClose };
    Kind kind = Kind::kIgnoreRange;
    std::string location;
    std::uint64_t bytes = 0;
  };
  void scriptNextBody(const std::string& sha1, BodyHook hook);
  // Every /s3/ request so far: its "Range" and "If-Range" headers and the status answered.
  struct BodyRequest {
    std::string range;
    std::string ifRange;
    int status = 0;
  };
  std::vector<BodyRequest> bodyRequests() const;
  // Marks file fid as publicly shared (API 24 then answers it for anybody).
  void setShared(std::uint64_t fid, bool shared);
  // The microblog statuses user uid posted through murmo/statuses/update, oldest first.
  std::vector<std::string> statuses(const std::string& uid) const;
  // The same with the location each was posted with ("lat" and "long" as sent).
  struct StatusPost {
    std::string status;
    std::optional<std::string> lat;
    std::optional<std::string> longitude;
  };
  std::vector<StatusPost> statusPosts(const std::string& uid) const;

  // Whether each call of get_file_info_anon so far carried a token, oldest first.
  std::vector<bool> fileInfoAnonTokens() const;

  // Direct messages (DiskServiceMessages.cpp): every message sent, oldest first; the number
  // sent to one receiver uid; answering the messages to `uid` with `errCode` from now on (0
  // stops it); forgetting every token when a message to `uid` arrives, once (a sign-in that
  // expires in the middle of a pass). The feedback account (microblog uid 2000900) is a seed
  // user.
  struct DirectMessage {
    std::string sender;  // the disk uid that sent it
    std::string uid;
    std::string text;
    std::optional<std::string> action;
  };
  std::vector<DirectMessage> directMessages() const;
  int directMessageCount(const std::string& uid) const;
  void failDirectMessagesTo(const std::string& uid, long errCode);
  void expireTokensOnDirectMessageTo(const std::string& uid);
  // The number of avatar requests so far.
  int avatarRequests() const;

  // The first user for which match holds.
  std::optional<User> findUser(const std::function<bool(const User&)>& match) const;

  // The app key and secret the sign-in signatures are checked with.
  const std::string& appKey() const { return appKey_; }
  const std::string& appSecret() const { return appSecret_; }

 private:
  struct Folder {
    std::uint64_t id = 0;
    std::uint64_t pid = 0;
    std::string uid;
    std::string name;
    std::int64_t ctime = 0;
    std::int64_t ltime = 0;
  };
  struct FileEntry {
    std::uint64_t id = 0;
    std::uint64_t dirId = 0;
    std::string uid;
    std::string name;
    Data content;
    // Content kept in a file instead (large uploads); length counts either.
    std::string contentPath;
    std::uint64_t length = 0;
    std::string sha1;
    std::string md5;
    std::int64_t ctime = 0;
    std::int64_t ltime = 0;
    bool shared = false;
  };
  struct Registered {
    bool needsToken;
    Action handler;
  };

  void seed(const Value& seed);
  void registerActions();
  void serve(const DevRequest& request, DevResponse& response, const std::string& module,
             const std::string& action);
  static void answer(DevResponse& response, const Reply& reply, int status = 200);

  Reply getList(Call& call);
  Reply createDir(Call& call);
  Reply deleteDir(Call& call);
  Reply renameDir(Call& call);
  Reply batchDeleteDir(Call& call);
  Reply batchDeleteFile(Call& call);
  Reply getQuota(Call& call);
  Reply getFileInfo(Call& call);
  Reply deleteFile(Call& call);
  Reply renameFile(Call& call);
  Reply shareFile(Call& call);
  Reply searchOwn(Call& call);
  Reply hotList(Call& call);
  Reply taskIad(Call& call);
  Reply viewThumb(Call& call);
  Reply getFileInfoAnon(Call& call);
  Reply saveFileToMyBox(Call& call);
  Reply statusesUpdate(Call& call);
  // The public shares (DiskServiceHot.cpp): the seed's lists, their actions, the entries.
  void seedHot(const Value& seed);
  void registerHotActions();
  Reply cateList(Call& call);
  Reply searchShare(Call& call);
  Reply recommendForUser(Call& call);
  Value::Array publicEntries(const Value& seedEntries) const;
  void serveFileBody(const DevRequest& request, DevResponse& response);
  void addHotPageActions();
  Reply recommendListForFile(Call& call);
  Reply fileInfoAnonNotingToken(Call& call);
  void addMessageActions();
  void registerMessageHandlers(DevService& service);
  // The account's own calls (DiskServiceAccount.cpp): the daily check-in, the microblog profile
  // with its avatar, and the task banner's picture and page.
  void addAccountActions();
  void registerAccountHandlers(DevService& service);
  Reply checkinInfo(Call& call);
  Reply checkin(Call& call);
  Reply checkinSendMurmo(Call& call);
  Reply usersShow(Call& call);
  Reply friendsBilateral(Call& call);
  Reply atUserSuggestions(Call& call);
  Reply directMessagesNew(Call& call);

  // Lookups and entry texts; the lock is held by the caller.
  const User* userByUid(const std::string& uid) const;
  bool folderExists(const std::string& uid, std::uint64_t id) const;
  bool nameTaken(const std::string& uid, std::uint64_t dirId, const std::string& name) const;
  std::string freeName(const std::string& uid, std::uint64_t dirId, const std::string& name) const;
  Value addedFileEntry(FileEntry file);
  Value folderEntry(const Folder& folder) const;
  Value folderEntry(const Folder& folder, std::size_t fileNum, std::size_t dirNum) const;
  // `base` is the service's address as the call reached it ("https://host:port/").
  // A listing entry; a picture's "thumbnail" address is built on `base` (none without one).
  Value fileEntry(const FileEntry& file, const std::string& base = {}) const;
  // Removes the folder with everything below it.
  void removeFolderTree(std::uint64_t dirId);
  std::string newToken(const std::string& uid);
  static std::string baseURL(const DevRequest& request);

  mutable std::recursive_mutex mutex_;
  std::string appKey_;
  std::string appSecret_;
  std::vector<User> users_;
  std::map<std::uint64_t, Folder> folders_;
  std::map<std::uint64_t, FileEntry> files_;
  std::map<std::string, std::string> tokens_;  // token -> uid
  std::uint64_t nextId_ = 1000;
  std::uint64_t tokenCounter_ = 0;
  Value hot_;
  Value recommend_;
  Value categories_;
  Value task_;
  std::map<std::string, Registered> actions_;
  std::map<std::string, std::vector<BodyHook>> bodyHooks_;  // sha1 -> hooks, oldest first
  std::vector<BodyRequest> bodyRequests_;
  std::map<std::string, std::vector<std::string>> statuses_;  // uid -> posted statuses
  std::map<std::string, std::vector<StatusPost>> statusPosts_;  // uid -> posts with location
  Value relatedFiles_;                                        // fid -> related shared files
  std::vector<bool> fileInfoAnonTokens_;
  std::vector<DirectMessage> directMessages_;
  std::map<std::string, long> directMessageFaults_;  // receiver uid -> err_code
  std::string expireOnMessageTo_;
  int avatarRequests_ = 0;
  // The day (days since 1970, UTC) of each user's last check-in and whether it was posted.
  struct CheckInDay {
    std::int64_t day = -1;
    bool posted = false;
  };
  std::map<std::string, CheckInDay> checkIns_;  // uid -> last check-in
};

}  // namespace lumra
