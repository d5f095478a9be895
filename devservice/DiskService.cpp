/*
 * Serves the disk API from memory. A seed, given as a JSON file or as a parsed value, fills users,
 * folders, files, the task banner and the hot lists; registerActions then maps each
 * "m=<module>&a=<action>" key to a handler. registerHandlers routes HTTP paths to serve, which
 * merges query and form parameters into a Call, checks the token when the action needs one, runs
 * the handler under the single recursive lock and writes the Reply as JSON through answer. Folder
 * and file ids come from the one counter nextId_ and live in maps keyed by id, which the handlers
 * here filter by the caller's uid. The /thumb/ route renders PNG thumbnails, looked up by SHA-1,
 * outside the lock.
 */
#include "devservice/DiskService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <memory>
#include <span>

#include "devservice/DevPictures.h"
#include "devservice/DevService.h"
#include "devservice/DiskAuthActions.h"
#include "foundation/Base64.h"
#include "foundation/Hash.h"
#include "foundation/SBJsonParser.h"
#include "foundation/SBJsonWriter.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {
namespace {

// The err_code answered when a call that needs a token carries none, or one not in tokens_; serve
// sends it with HTTP status 200.
constexpr long kTokenExpired = 702;
// A keyword longer than this (in characters) is refused by the own-file search.
constexpr std::size_t kMaxKeywordLength = 20;
// The longer side of a picture's thumbnail, in pixels.
constexpr CGFloat kThumbnailSide = 100;

// Whole seconds since 1970, used as the ctime and ltime of folders and files.
std::int64_t nowSeconds() { return static_cast<std::int64_t>(Date::now().secondsSince1970); }

// The SHA-1 digest of the bytes as text from LowerHex; this text keys the /s3/ and /thumb/
// addresses and the duplicate checks of copyFileWithSHA1.
std::string sha1Hex(const Data& data) {
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  CC_SHA1(data.data(), data.size(), digest);
  return LowerHex(digest, sizeof digest);
}

// Divides by 1024 until the value is under 1024 or the unit is TB, then prints two decimals: 1536
// gives "1.50 KB", 500 gives "500.00 B", and 2^50 stops at "1024.00 TB".
std::string sizeText(std::uint64_t length) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double size = static_cast<double>(length);
  std::size_t unit = 0;
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %s", size, kUnits[unit]);
  return text;
}

// Returns the text after the last dot, lowercased: "Photo.JPG" gives "jpg" and "a.tar.gz" gives
// "gz", while "noext" and "name." give "". A leading dot counts, so ".png" gives "png".
std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  ext = ASCIILowercase(ext);
  return ext;
}

// Names may not hold these (the client shows the same list to the user).
bool validName(const std::string& name) {
  // Also refuses the empty name, an embedded NUL and the names "." and ".."; any other text,
  // including spaces and inner dots, passes.
  return !name.empty() && name.find_first_of("\\/:?*<>\"|") == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

// Decides by extension only, ignoring case through extensionOf; the bytes are not inspected, and
// thumbnailPNG answers nothing when they turn out to be no picture.
bool isPictureName(const std::string& name) {
  static constexpr const char* kPictureExtensions[] = {"jpg", "jpeg", "png", "gif", "bmp"};
  const std::string ext = extensionOf(name);
  return std::any_of(std::begin(kPictureExtensions), std::end(kPictureExtensions),
                     [&](const char* known) { return ext == known; });
}

// A PNG of the picture scaled to fit kThumbnailSide; nothing when the bytes are no picture.
std::optional<Data> thumbnailPNG(const Data& content, CGFloat side = kThumbnailSide) {
  std::shared_ptr<const UIImageContents> image = UIImageContents::imageWithData(content);
  if (!image) return std::nullopt;
  CGSize size = image->size();
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  // Only ever scales down, because the factor is capped at 1: 400x300 with side 100 gives 0.25 and
  // a 100x75 canvas, while 50x20 stays 50x20. Each side is rounded and kept at least 1, so 1000x3
  // becomes 100x1.
  const CGFloat factor = std::min<CGFloat>(1, side / std::max(size.width, size.height));
  const CGSize canvas = CGSizeMake(std::max<CGFloat>(1, std::round(size.width * factor)),
                                   std::max<CGFloat>(1, std::round(size.height * factor)));
  // Scale 1 makes the canvas exactly canvas.width by canvas.height pixels. The context is ended on
  // every path once begun, even when drawing fails.
  UIGraphicsBeginImageContextWithOptions(canvas, false, 1);
  std::shared_ptr<const UIImageContents> drawn;
  if (UIGraphicsGetCurrentContext() &&
      image->drawInRect(CGRectMake(0, 0, canvas.width, canvas.height))) {
    drawn = UIGraphicsGetImageFromCurrentImageContext();
  }
  UIGraphicsEndImageContext();
  if (!drawn) return std::nullopt;
  return UIImagePNGRepresentation(*drawn);
}

// Only 1 to 20 ASCII digits make an id; a sign, a space or empty text is refused. strtoull then
// reads the digits in base 10.
std::optional<std::uint64_t> parseId(const std::string& text) {
  if (text.empty() || text.size() > 20 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The ids of a comma-separated list; nothing when one of them is no id.
std::optional<std::vector<std::uint64_t>> parseIdList(const std::string& text) {
  std::vector<std::uint64_t> ids;
  std::size_t start = 0;
  // The condition start <= size lets an empty last piece reach parseId, so a trailing comma as in
  // "1,2," fails, and so do an empty text and "1,,2"; "7" alone gives [7].
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string piece =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::optional<std::uint64_t> id = parseId(piece);
    if (!id) return std::nullopt;
    ids.push_back(*id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// Pairs of "a=b&c=d" text, percent-decoded; with form, "+" stands for a space.
void addPairs(std::string_view text, bool form, std::map<std::string, std::string>& out) {
  // Pieces between '&' are pairs. An empty piece, as in "a=1&&b=2", is skipped, and a key without
  // '=' gets an empty value. A later duplicate key overwrites the earlier one.
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // '+' becomes a space before percent-decoding, so "a+b" reads as "a b" while "%2B" still
    // decodes to a literal '+'. In query text '+' is kept as it is.
    if (form) {
      std::replace(key.begin(), key.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
    }
    out[DevPercentDecode(key)] = DevPercentDecode(value);
  }
}

// An absent parameter reads as empty text, so handlers cannot tell it apart from an empty value.
std::string param(const DiskService::Call& call, const std::string& name) {
  auto it = call.params.find(name);
  return it == call.params.end() ? std::string() : it->second;
}

// A failure carries no data, so answer leaves "data" out of the body.
DiskService::Reply failure(long code, std::string message) {
  return {code, std::move(message), Value(), std::nullopt};
}

DiskService::Reply success(Value data) { return {0, "", std::move(data), std::nullopt}; }

// Reads the whole file in 4 KiB pieces. Gives nothing when the file cannot be opened; otherwise
// gives whatever the parser answers for the text.
std::optional<Value> readJSONFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return SBJsonParser().objectWithString(text);
}

}  // namespace

std::string DiskService::defaultSeedPath() { return LUMRA_DISK_SEED_FILE; }

DiskService::DiskService(const std::string& seedPath) {
  // A missing or unreadable seed file becomes an empty Value, so the defaults in seed apply and no
  // users are added.
  seed(readJSONFile(seedPath).value_or(Value()));
  registerActions();
}

DiskService::DiskService(const Value& seedValue) {
  seed(seedValue);
  registerActions();
}

void DiskService::seed(const Value& seed) {
  std::lock_guard lock(mutex_);
  // Without app_key or app_secret in the seed, fixed defaults are used; these are what the sign-in
  // signatures are checked against.
  appKey_ = seed["app_key"].isString() ? *seed["app_key"].string() : "482057";
  appSecret_ = seed["app_secret"].isString() ? *seed["app_secret"].string()
                                             : "3b9e07c4a1f25d86e0c7b4a92f61d385";
  // The hot lists and the task value are read before the users, so a seed without a "users" array
  // still sets them and then stops.
  seedHot(seed);
  task_ = seed["task"];
  const Value::Array* users = seed["users"].array();
  if (!users) return;
  // One timestamp serves all seeded entries, so every seeded folder and file shares the same ctime
  // and ltime.
  std::int64_t now = nowSeconds();
  for (const Value& u : *users) {
    User user{u["uid"].stringValue(),         u["murmo_uid"].stringValue(),
              u["account"].stringValue(),     u["password"].stringValue(),
              u["murmo_token"].stringValue(), u["quota"].uint64Value()};
    if (const Value::Array* folders = u["folders"].array()) {
      for (const Value& f : *folders) {
        Folder folder{f["id"].uint64Value(),
                      f["pid"].uint64Value(),
                      user.uid,
                      f["name"].stringValue(),
                      now,
                      now};
        // nextId_ is kept above every seeded folder and file id, so ids handed out later by
        // addFolder, addFile or createDir never reuse a seeded one.
        nextId_ = std::max(nextId_, folder.id + 1);
        folders_[folder.id] = std::move(folder);
      }
    }
    if (const Value::Array* files = u["files"].array()) {
      for (const Value& f : *files) {
        FileEntry file;
        file.id = f["id"].uint64Value();
        file.dirId = f["dir_id"].uint64Value();
        file.uid = user.uid;
        file.name = f["name"].stringValue();
        // Binary content (a picture) comes as Base64 text; a large photo is described and made
        // here ({"width", "height", "scene"}).
        const Value& picture = f["picture"];
        file.content = f["content_base64"].isString()
                           ? Base64::dataFromBase64String(f["content_base64"].stringValue())
                       : picture.isDictionary()
                           ? DevPictures::sharedBlockJPEG(
                                 picture["width"].uint64Value(), picture["height"].uint64Value(),
                                 static_cast<int>(picture["scene"].int64Value()))
                           : DataFromString(f["content"].stringValue());
        // Length, SHA-1 and MD5 are derived from the bytes just chosen, so a seed need not give
        // them. content_base64 wins over picture, and picture wins over content.
        file.length = file.content.size();
        file.sha1 = sha1Hex(file.content);
        file.md5 = Hash::md5WithData(file.content);
        file.ctime = file.ltime = now;
        file.shared = f["shared"].boolValue();
        nextId_ = std::max(nextId_, file.id + 1);
        files_[file.id] = std::move(file);
      }
    }
    users_.push_back(std::move(user));
  }
}

void DiskService::registerActions() {
  // Wraps a member function in an Action that calls it on this service; the captured pointer means
  // the service must outlive every registered action.
  auto bind = [this](Reply (DiskService::*method)(Call&)) {
    return [this, method](Call& call) { return (this->*method)(call); };
  };
  // Sign-in actions are registered first. addAction replaces an existing key, so a later
  // registration under the same module and action wins over an earlier one.
  DiskAuthActions::addTo(*this);
  addAction("dir", "getlist", true, bind(&DiskService::getList));
  addAction("dir", "create_dir", true, bind(&DiskService::createDir));
  addAction("dir", "delete_dir", true, bind(&DiskService::deleteDir));
  addAction("dir", "rename_dir", true, bind(&DiskService::renameDir));
  addAction("dir", "batch_delete_dir", true, bind(&DiskService::batchDeleteDir));
  addAction("file", "get_quota", true, bind(&DiskService::getQuota));
  addAction("file", "get_file_info", true, bind(&DiskService::getFileInfo));
  addAction("file", "delete_file", true, bind(&DiskService::deleteFile));
  addAction("file", "rename_file", true, bind(&DiskService::renameFile));
  addAction("file", "batch_delete_file", true, bind(&DiskService::batchDeleteFile));
  addAction("file", "share_file", true, bind(&DiskService::shareFile));
  addAction("search", "own", true, bind(&DiskService::searchOwn));
  addAction("task", "iad", true, bind(&DiskService::taskIad));
  addAction("file", "view_thumb", true, bind(&DiskService::viewThumb));
  addAction("file", "get_file_info_anon", false, bind(&DiskService::getFileInfoAnon));
  addAction("file", "save_file_to_my_box", true, bind(&DiskService::saveFileToMyBox));
  addAction("murmo", "statuses_update", true, bind(&DiskService::statusesUpdate));
  // A mail or text-message link is the file's share link; so is one for microblog friends,
  // which needs at least one of them.
  addAction("linkcommon", "new", true, bind(&DiskService::shareFile));
  addAction("sharefriend", "new", true, [this](Call& call) {
    // A yaxo_uids that is empty or made only of commas ("" or ",,") counts as no receiver; "u1,"
    // passes and the call continues as share_file.
    if (param(call, "yaxo_uids").find_first_not_of(',') == std::string::npos) {
      return failure(1, "no receivers");
    }
    return shareFile(call);
  });
  registerHotActions();
  addHotPageActions();
  addMessageActions();
  addAccountActions();
}

void DiskService::addAction(const std::string& module, const std::string& action, bool needsToken,
                            Action handler) {
  std::lock_guard lock(mutex_);
  actions_["m=" + module + "&a=" + action] = {needsToken, std::move(handler)};
}

void DiskService::registerHandlers(DevService& service) {
  // The root path dispatches on the m and a query values. Missing ones become empty text and look
  // up the key "m=&a=".
  service.handle("", "/", [this](const DevRequest& request, DevResponse& response) {
    serve(request, response, request.queryValue("m").value_or(""),
          request.queryValue("a").value_or(""));
  });
  // Each fixed path maps to one action, reaching the same handler as the matching m and a on the
  // root path.
  service.handle("", "/1/task/iad", [this](const DevRequest& request, DevResponse& response) {
    serve(request, response, "task", "iad");
  });
  service.handle("", "/murmo/statuses/update",
                 [this](const DevRequest& request, DevResponse& response) {
                   serve(request, response, "murmo", "statuses_update");
                 });
  service.handle("", "/1/linkcommon/new", [this](const DevRequest& request, DevResponse& response) {
    serve(request, response, "linkcommon", "new");
  });
  service.handle("", "/1/sharefriend/new", [this](const DevRequest& request, DevResponse& response) {
    serve(request, response, "sharefriend", "new");
  });
  registerMessageHandlers(service);
  registerAccountHandlers(service);
  service.handlePrefix("GET", "/s3/", [this](const DevRequest& request, DevResponse& response) {
    serveFileBody(request, response);
  });
  service.handlePrefix("GET", "/thumb/", [this](const DevRequest& request, DevResponse& response) {
    // The rest of the path after "/thumb/" is taken as the SHA-1. The first file in id order with
    // that SHA-1 supplies the bytes, which are copied so rendering can run after the lock is
    // released.
    std::string sha1 = request.path.substr(7);
    std::optional<Data> content;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, file] : files_) {
        if (file.sha1 == sha1) {
          content = file.content;
          break;
        }
      }
    }
    // "size" (the longer side, 1 to 1024 pixels) and an ETag per picture and size, so a client
    // can revalidate with If-None-Match.
    const std::uint64_t side =
        parseId(request.queryValue("size").value_or("")).value_or(kThumbnailSide);
    // A size outside 1 to 1024, or one that is not a number, falls back to 100: "?size=2000" and
    // "?size=x" both render 100 pixels, and the ETag then ends in "-100".
    const CGFloat thumbSide = side >= 1 && side <= 1024 ? side : kThumbnailSide;
    const std::string etag = "\"" + sha1 + "-" + std::to_string(static_cast<int>(thumbSide)) + "\"";
    // 304 is answered only for a known SHA-1; an unknown one reaches the 404 below whatever
    // If-None-Match the client sends.
    if (content && request.header("If-None-Match") == etag) {
      response.setStatus(304);
      response.setHeader("ETag", etag);
      return;
    }
    // Bytes that do not decode as a picture also give 404, so a text file with a matching SHA-1
    // has no thumbnail.
    std::optional<Data> png = content ? thumbnailPNG(*content, thumbSide) : std::nullopt;
    if (!png) {
      response.setStatus(404);
      response.setBody("no thumbnail");
      return;
    }
    response.setHeader("Content-Type", "image/png");
    response.setHeader("ETag", etag);
    response.setBody(std::move(*png));
  });
}

void DiskService::serve(const DevRequest& request, DevResponse& response, const std::string& module,
                        const std::string& action) {
  // Query pairs are read first and form pairs after, so a body value overwrites a query value of
  // the same name.
  Call call{request, {}, {}};
  addPairs(request.query, false, call.params);
  if (request.method == "POST") {
    // The body is requested with a 16 MiB limit; when none is returned, only the query's
    // parameters are used.
    std::optional<Data> body = request.decodedBody(16 * 1024 * 1024);
    if (body) addPairs(StringFromData(*body), true, call.params);
  }
  // The recursive lock is held through the whole handler, so handlers read state freely and may
  // call the public methods that lock again.
  std::lock_guard lock(mutex_);
  auto it = actions_.find("m=" + module + "&a=" + action);
  if (it == actions_.end()) {
    answer(response, failure(404, "no such api"), 404);
    return;
  }
  // Only actions registered with needsToken look up the token; the others run with an empty
  // call.uid.
  if (it->second.needsToken) {
    auto token = tokens_.find(param(call, "token"));
    if (token == tokens_.end()) {
      answer(response, failure(kTokenExpired, "token expired"));
      return;
    }
    call.uid = token->second;
  }
  // A copy of the handler runs, so an action that replaces its own entry through addAction does
  // not destroy the function while it is running.
  Action handler = it->second.handler;
  answer(response, handler(call));
}

void DiskService::answer(DevResponse& response, const Reply& reply, int status) {
  // Only a successful reply gets "data". A Reply with body set sends that value alone, ignoring
  // errCode and data, and "{}" is sent if writing the JSON fails.
  Value::Dictionary body{{"err_code", Value(reply.errCode)}, {"err_msg", Value(reply.errMsg)}};
  if (reply.errCode == 0) body.set("data", reply.data);
  response.setStatus(status);
  response.setHeader("Content-Type", "application/json; charset=utf-8");
  response.setHeader("x-lumra-cip", "127.0.0.1");
  response.setBody(SBJsonWriter()
                       .stringWithObject(reply.body ? *reply.body : Value(std::move(body)))
                       .value_or("{}"));
}

// ---- Test and benchmark helpers ----

std::string DiskService::issueToken(const std::string& uid) {
  // Registers a fresh token for uid without checking that such a user exists; serve then accepts
  // it for any action that needs a token.
  std::lock_guard lock(mutex_);
  return newToken(uid);
}

void DiskService::expireTokens() {
  std::lock_guard lock(mutex_);
  // Forgets every token at once, so each later call that needs one is answered with err_code 702
  // until a new token is issued.
  tokens_.clear();
}

std::optional<std::string> DiskService::murmoUidOfToken(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  // A token whose uid matches no user record gives nothing.
  const User* user = userByUid(it->second);
  if (!user) return std::nullopt;
  return user->murmoUid;
}

std::optional<std::string> DiskService::uidOfToken(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t DiskService::addFolder(const std::string& uid, std::uint64_t parentId,
                                     const std::string& name) {
  std::lock_guard lock(mutex_);
  std::int64_t now = nowSeconds();
  // Takes uid, parentId and name as given: nothing here checks that the parent exists or that the
  // name is free.
  Folder folder{nextId_++, parentId, uid, name, now, now};
  folders_[folder.id] = folder;
  return folder.id;
}

std::uint64_t DiskService::addFile(const std::string& uid, std::uint64_t dirId,
                                   const std::string& name, const Data& content) {
  std::lock_guard lock(mutex_);
  FileEntry file;
  file.id = nextId_++;
  file.dirId = dirId;
  file.uid = uid;
  file.name = name;
  file.content = content;
  file.length = content.size();
  file.sha1 = sha1Hex(content);
  file.md5 = Hash::md5WithData(content);
  file.ctime = file.ltime = nowSeconds();
  files_[file.id] = std::move(file);
  // Returns the id just taken from the counter; the lock is still held, so no other call can have
  // moved nextId_.
  return nextId_ - 1;
}

std::optional<Value> DiskService::copyFileWithSHA1(const std::string& uid, std::uint64_t dirId,
                                                   const std::string& name,
                                                   const std::string& sha1) {
  std::lock_guard lock(mutex_);
  // The same content under the same name in the same folder is that file again, not a copy (a
  // client that lost the answer of its first upload sends it again).
  for (const auto& [id, stored] : files_) {
    if (stored.sha1 == sha1 && stored.uid == uid && stored.dirId == dirId && stored.name == name) {
      Value entry = fileEntry(stored);
      entry.dictionary()->set("fid", Value(std::to_string(stored.id)));
      return entry;
    }
  }
  // Otherwise copies the first stored file with that SHA-1 in id order, of any user, keeping its
  // bytes or content path, length, MD5 and shared flag. Only owner, folder and name change, and a
  // taken name becomes "a(1).txt" and so on.
  for (const auto& [id, stored] : files_) {
    if (stored.sha1 != sha1) continue;
    FileEntry file = stored;
    file.uid = uid;
    file.dirId = dirId;
    file.name = name;
    return addedFileEntry(std::move(file));
  }
  return std::nullopt;
}

Value DiskService::addStoredFile(const std::string& uid, std::uint64_t dirId,
                                 const std::string& name, const std::string& path,
                                 std::uint64_t length, const std::string& sha1,
                                 const std::string& md5) {
  std::lock_guard lock(mutex_);
  FileEntry file;
  file.uid = uid;
  file.dirId = dirId;
  file.name = name;
  // The bytes stay in the file at path and content is left empty; length, sha1 and md5 are taken
  // as the caller gives them, not computed.
  file.contentPath = path;
  file.length = length;
  file.sha1 = sha1;
  file.md5 = md5;
  return addedFileEntry(std::move(file));
}

bool DiskService::hasFolder(const std::string& uid, std::uint64_t dirId) const {
  std::lock_guard lock(mutex_);
  return folderExists(uid, dirId);
}

std::string DiskService::freeName(const std::string& uid, std::uint64_t dirId,
                                  const std::string& name) const {
  // A free name is kept as it is. Otherwise the number goes before the last dot: "a.txt" tries
  // "a(1).txt", then "a(2).txt", and "a.b.c" gives "a.b(1).c". A name without a dot, or with only
  // a leading one, gets it at the end: "a(1)", ".profile(1)".
  if (!nameTaken(uid, dirId, name)) return name;
  std::size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  // stem equals name exactly when no extension was split off, which covers both the no-dot and the
  // leading-dot case.
  std::string ext = stem.size() == name.size() ? std::string() : name.substr(dot);
  for (int n = 1;; ++n) {
    std::string candidate = stem + "(" + std::to_string(n) + ")" + ext;
    if (!nameTaken(uid, dirId, candidate)) return candidate;
  }
}

Value DiskService::addedFileEntry(FileEntry file) {
  // The name is freed before the entry is stored, so the new file cannot collide with itself; the
  // caller holds the lock.
  file.name = freeName(file.uid, file.dirId, file.name);
  file.id = nextId_++;
  file.ctime = file.ltime = nowSeconds();
  Value entry = fileEntry(file);
  entry.dictionary()->set("fid", Value(std::to_string(file.id)));
  files_[file.id] = std::move(file);
  return entry;
}

std::string DiskService::newToken(const std::string& uid) {
  // Each token is a fresh UUID string followed by the next counter value; several tokens may map
  // to the same uid.
  std::string token = NSUUID().UUIDString() + std::to_string(++tokenCounter_);
  tokens_[token] = uid;
  return token;
}

// ---- Lookups ----

std::optional<DiskService::User> DiskService::findUser(
    const std::function<bool(const User&)>& match) const {
  std::lock_guard lock(mutex_);
  for (const User& user : users_) {
    // A copy of the user is returned, so it stays valid after the lock is released.
    if (match(user)) return user;
  }
  return std::nullopt;
}

const DiskService::User* DiskService::userByUid(const std::string& uid) const {
  // The pointer refers into users_ and is valid only while the lock is held and users_ is
  // unchanged.
  for (const User& user : users_) {
    if (user.uid == uid) return &user;
  }
  return nullptr;
}

bool DiskService::folderExists(const std::string& uid, std::uint64_t id) const {
  // Id 0 is the root and exists for every uid; any other folder must be stored and belong to uid.
  if (id == 0) return true;
  auto it = folders_.find(id);
  return it != folders_.end() && it->second.uid == uid;
}

bool DiskService::nameTaken(const std::string& uid, std::uint64_t dirId,
                            const std::string& name) const {
  // Folders and files share one namespace, so a file named "x" blocks a folder "x" in the same
  // parent, and the reverse. The comparison is exact, so "A" and "a" differ.
  for (const auto& [id, folder] : folders_) {
    if (folder.uid == uid && folder.pid == dirId && folder.name == name) return true;
  }
  for (const auto& [id, file] : files_) {
    if (file.uid == uid && file.dirId == dirId && file.name == name) return true;
  }
  return false;
}

Value DiskService::folderEntry(const Folder& folder) const {
  std::size_t fileNum = 0, dirNum = 0;
  // Counts direct children only, with a pass over every folder and file; getList avoids calling
  // this once per listed folder.
  for (const auto& [id, f] : folders_) dirNum += f.uid == folder.uid && f.pid == folder.id;
  for (const auto& [id, f] : files_) fileNum += f.uid == folder.uid && f.dirId == folder.id;
  return folderEntry(folder, fileNum, dirNum);
}

Value DiskService::folderEntry(const Folder& folder, std::size_t fileNum,
                               std::size_t dirNum) const {
  return Value{
      {"id", Value(std::to_string(folder.id))},      {"name", Value(folder.name)},
      {"file_num", Value(std::to_string(fileNum))},  {"dir_num", Value(std::to_string(dirNum))},
      {"pid", Value(std::to_string(folder.pid))},    {"ctime", Value(std::to_string(folder.ctime))},
      {"ltime", Value(std::to_string(folder.ltime))}};
}

Value DiskService::fileEntry(const FileEntry& file, const std::string& base) const {
  // Only picture names get a thumbnail address, and only when a base is given; otherwise
  // "thumbnail" is empty text. Numbers are sent as decimal text.
  const std::string thumbnail =
      isPictureName(file.name) && !base.empty() ? base + "thumb/" + file.sha1 : "";
  return Value{{"id", Value(std::to_string(file.id))},
               {"dir_id", Value(std::to_string(file.dirId))},
               {"length", Value(std::to_string(file.length))},
               {"md5", Value(file.md5)},
               {"sha1", Value(file.sha1)},
               {"type", Value(extensionOf(file.name))},
               {"size_format", Value(sizeText(file.length))},
               {"name", Value(file.name)},
               {"thumbnail", Value(thumbnail)},
               {"ctime", Value(std::to_string(file.ctime))},
               {"ltime", Value(std::to_string(file.ltime))}};
}

std::string DiskService::baseURL(const DevRequest& request) {
  return std::string(request.tls ? "https://" : "http://") +
         request.header("Host").value_or("127.0.0.1") + "/";
}

// ---- Folders ----

DiskService::Reply DiskService::getList(Call& call) {
  // An absent or empty dir_id means the root, 0; a value such as "abc" fails parseId and gives
  // err_code 2.
  std::optional<std::uint64_t> dirId =
      parseId(param(call, "dir_id").empty() ? std::string("0") : param(call, "dir_id"));
  if (!dirId || !folderExists(call.uid, *dirId)) return failure(2, "no such folder");
  // The counts of every listed folder in one pass, so a large folder lists in linear time.
  std::map<std::uint64_t, std::pair<std::size_t, std::size_t>> counts;  // id -> files, folders
  for (const auto& [id, folder] : folders_) {
    // The first pass creates a zero entry for each folder to be listed, so the next passes count
    // only children of those folders.
    if (folder.uid == call.uid && folder.pid == *dirId) counts[id];
  }
  for (const auto& [id, folder] : folders_) {
    // A folder counts toward its pid and a file toward its dirId. counts holds only the listed
    // ids, so the find skips everything else.
    if (auto it = counts.find(folder.pid); it != counts.end()) ++it->second.second;
  }
  for (const auto& [id, file] : files_) {
    if (auto it = counts.find(file.dirId); it != counts.end()) ++it->second.first;
  }
  Value::Array items;
  for (const auto& [id, folder] : folders_) {
    if (folder.uid == call.uid && folder.pid == *dirId) {
      items.push_back(folderEntry(folder, counts[id].first, counts[id].second));
    }
  }
  // Folders come before files, and within each group the order follows the ids.
  for (const auto& [id, file] : files_) {
    if (file.uid == call.uid && file.dirId == *dirId) {
      items.push_back(fileEntry(file, baseURL(call.request)));
    }
  }
  return success(Value{{"items", Value(std::move(items))}});
}

DiskService::Reply DiskService::createDir(Call& call) {
  // parent_id has no default, so an absent one fails parseId and answers err_code 7. The name is
  // checked first, so a bad name together with a missing parent answers 3.
  std::optional<std::uint64_t> parent = parseId(param(call, "parent_id"));
  std::string name = param(call, "create_name");
  if (!validName(name)) return failure(3, "bad name");
  if (!parent || !folderExists(call.uid, *parent)) return failure(7, "no parent folder");
  if (nameTaken(call.uid, *parent, name)) return failure(6, "name taken");
  std::int64_t now = nowSeconds();
  Folder folder{nextId_++, *parent, call.uid, name, now, now};
  folders_[folder.id] = folder;
  return success(folderEntry(folder));
}

DiskService::Reply DiskService::deleteDir(Call& call) {
  std::optional<std::uint64_t> dirId = parseId(param(call, "dir_id"));
  // The root, 0, cannot be deleted, and a folder of another user answers as missing.
  if (!dirId || *dirId == 0 || !folderExists(call.uid, *dirId)) return failure(2, "no folder");
  removeFolderTree(*dirId);
  return success(Value::Dictionary{});
}

void DiskService::removeFolderTree(std::uint64_t dirId) {
  // Walks depth-first with an explicit stack. Each visited folder loses its files, and its child
  // folders are queued from those still stored.
  std::vector<std::uint64_t> pending{dirId};
  while (!pending.empty()) {
    std::uint64_t id = pending.back();
    pending.pop_back();
    folders_.erase(id);
    std::erase_if(files_, [&](const auto& entry) { return entry.second.dirId == id; });
    for (const auto& [childId, folder] : folders_) {
      if (folder.pid == id) pending.push_back(childId);
    }
  }
}

DiskService::Reply DiskService::batchDeleteDir(Call& call) {
  std::optional<std::vector<std::uint64_t>> dirIds = parseIdList(param(call, "dir_ids"));
  if (!dirIds) return failure(2, "no folder");
  // Every id is checked before anything is removed, so one bad id leaves all folders in place. A
  // list naming a folder and one inside it still works: the inner one is already gone, and
  // removing it again changes nothing.
  for (std::uint64_t id : *dirIds) {
    if (id == 0 || !folderExists(call.uid, id)) return failure(2, "no folder");
  }
  for (std::uint64_t id : *dirIds) removeFolderTree(id);
  return success(Value::Dictionary{});
}

DiskService::Reply DiskService::renameDir(Call& call) {
  std::optional<std::uint64_t> dirId = parseId(param(call, "dir_id"));
  std::string name = param(call, "new_name");
  if (!dirId || *dirId == 0 || !folderExists(call.uid, *dirId)) return failure(2, "no folder");
  if (!validName(name)) return failure(3, "bad name");
  Folder& folder = folders_[*dirId];
  // Renaming to the current name skips the taken check and only updates ltime; another entry with
  // the new name in the same parent answers 4.
  if (folder.name != name && nameTaken(call.uid, folder.pid, name)) return failure(4, "taken");
  folder.name = name;
  folder.ltime = nowSeconds();
  return success(folderEntry(folder));
}

// ---- Files ----

DiskService::Reply DiskService::getQuota(Call& call) {
  std::uint64_t used = 0;
  // used sums the lengths of all the user's files, including those kept at a content path; total
  // is 0 for a uid with no user record.
  for (const auto& [id, file] : files_) {
    if (file.uid == call.uid) used += file.length;
  }
  const User* user = userByUid(call.uid);
  return success(Value{{"total", Value(user ? user->quota : 0)}, {"used", Value(used)}});
}

DiskService::Reply DiskService::getFileInfo(Call& call) {
  std::optional<std::uint64_t> fid = parseId(param(call, "fid"));
  auto it = fid ? files_.find(*fid) : files_.end();
  if (it == files_.end() || it->second.uid != call.uid) return failure(3, "no such file");
  Value entry = fileEntry(it->second, baseURL(call.request));
  // s3_url is keyed by SHA-1, so every file with the same content shares one address.
  entry.dictionary()->set("s3_url", Value(baseURL(call.request) + "s3/" + it->second.sha1));
  return success(std::move(entry));
}

// API 36: the address of a picture's thumbnail of "size" pixels; "share" = "1" also reaches
// other users' (publicly shared) files.
DiskService::Reply DiskService::viewThumb(Call& call) {
  std::optional<std::uint64_t> fid = parseId(param(call, "fid"));
  auto it = fid ? files_.find(*fid) : files_.end();
  // Any value other than "1" keeps the owner check; with "1", a file of any user passes.
  const bool shared = param(call, "share") == "1";
  if (it == files_.end() || (!shared && it->second.uid != call.uid)) {
    return failure(3, "no such file");
  }
  if (!isPictureName(it->second.name)) return failure(4, "not a picture");
  std::string url = baseURL(call.request) + "thumb/" + it->second.sha1;
  // The size is added only when it is a number; /thumb/ then narrows it to 1 to 1024.
  if (std::optional<std::uint64_t> size = parseId(param(call, "size"))) {
    url += "?size=" + std::to_string(*size);
  }
  return success(Value(url));
}

DiskService::Reply DiskService::deleteFile(Call& call) {
  std::optional<std::uint64_t> fid = parseId(param(call, "fid"));
  auto it = fid ? files_.find(*fid) : files_.end();
  // A file of another user answers as missing, with err_code 2.
  if (it == files_.end() || it->second.uid != call.uid) return failure(2, "no such file");
  files_.erase(it);
  return success(Value::Dictionary{});
}

DiskService::Reply DiskService::batchDeleteFile(Call& call) {
  std::optional<std::vector<std::uint64_t>> fids = parseIdList(param(call, "fids"));
  if (!fids) return failure(2, "no such file");
  // All fids are checked before any erase. A duplicate fid passes the check twice, and its second
  // erase does nothing.
  for (std::uint64_t fid : *fids) {
    auto it = files_.find(fid);
    if (it == files_.end() || it->second.uid != call.uid) return failure(2, "no such file");
  }
  for (std::uint64_t fid : *fids) files_.erase(fid);
  return success(Value::Dictionary{});
}

DiskService::Reply DiskService::renameFile(Call& call) {
  std::optional<std::uint64_t> fid = parseId(param(call, "fid"));
  std::string name = param(call, "new_name");
  auto it = fid ? files_.find(*fid) : files_.end();
  // The error codes differ from rename_dir: 1 for a missing file, 2 for a bad name and 6 for a
  // taken one.
  if (it == files_.end() || it->second.uid != call.uid) return failure(1, "no such file");
  if (!validName(name)) return failure(2, "bad name");
  FileEntry& file = it->second;
  if (file.name != name && nameTaken(call.uid, file.dirId, name)) return failure(6, "taken");
  file.name = name;
  file.ltime = nowSeconds();
  return success(fileEntry(file, baseURL(call.request)));
}

DiskService::Reply DiskService::shareFile(Call& call) {
  std::optional<std::uint64_t> fid = parseId(param(call, "fid"));
  auto it = fid ? files_.find(*fid) : files_.end();
  if (it == files_.end() || it->second.uid != call.uid) return failure(3, "no such file");
  // A stable link per file: the same file always gets the same code.
  std::string code = Hash::hmacWithAlgo(kCCHmacAlgSHA1, std::to_string(it->first), appSecret_)
                         .value_or("")
                         .substr(0, 10);
  // The code is the first 10 characters of an HMAC-SHA1 of the file id keyed by appSecret_, and
  // the password is the code's first 4; an empty HMAC result gives an empty code. The same link
  // also serves as murmo_url.
  std::string url = baseURL(call.request) + "s/" + code;
  return success(Value{
      {"url", Value(url)}, {"murmo_url", Value(url)}, {"password", Value(code.substr(0, 4))}});
}

DiskService::Reply DiskService::searchOwn(Call& call) {
  std::string keyword = param(call, "keyword");
  // Length is counted in UTF-16 units, so 20 characters pass and 21 give err_code 909.
  if (UTF16Length(keyword) > kMaxKeywordLength) return failure(909, "keyword too long");
  // At most page_size entries (all when it is absent or no number).
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  // A page_size of 0 gives no items, and one that is not a number leaves the limit unbounded.
  if (std::optional<std::uint64_t> pageSize = parseId(param(call, "page_size"))) {
    limit = static_cast<std::size_t>(*pageSize);
  }
  Value::Array items;
  // The limit covers folders and files together, folders first: page_size 3 with two matching
  // folders leaves room for one file. The match is a case-sensitive substring, so an empty keyword
  // matches every entry.
  for (const auto& [id, folder] : folders_) {
    if (items.size() >= limit) break;
    if (folder.uid == call.uid && folder.name.find(keyword) != std::string::npos) {
      items.push_back(folderEntry(folder));
    }
  }
  for (const auto& [id, file] : files_) {
    if (items.size() >= limit) break;
    if (file.uid == call.uid && file.name.find(keyword) != std::string::npos) {
      items.push_back(fileEntry(file, baseURL(call.request)));
    }
  }
  return success(Value{{"items", Value(std::move(items))}});
}

// ---- Shares and the task banner ----

DiskService::Reply DiskService::taskIad(Call& call) {
  // A seed address without a scheme is a path on the service that answers the call.
  auto onService = [&call](const std::string& address) {
    if (address.empty() || address.find("://") != std::string::npos) return address;
    return baseURL(call.request) + address;
  };
  // "is_top" 0 tells the client there are hot shares newer than the one it saw last.
  std::string newest = hot_[0]["id"].stringValue();
  // seen is true when there is no newest hot id, or when the client's hot_fid equals it; is_top is
  // then 1, and otherwise 0.
  bool seen = newest.empty() || param(call, "hot_fid") == newest;
  return success(
      Value{{"is_task_complete", Value(task_["is_task_complete"].int64Value())},
            {"is_top", Value(seen ? 1 : 0)},
            {"ad", Value{{"img_url", Value(onService(task_["img_url"].stringValue()))},
                         {"link_url", Value(onService(task_["link_url"].stringValue()))}}}});
}

}  // namespace lumra
