/*
 * Serves per-user contact backups and picture statuses, resolving each token to a uid through the
 * shared DiskService. A PUT stores the body and card count under a fresh md5 key. The GET
 * redirects to /contact/file/<key>, and the file handler searches all backups for that key, so
 * only each user's latest address resolves. backups_, nextKey_ and pictureStatuses_ are read and
 * written by handlers and test accessors under mutex_. Most handlers go through backupOf and
 * storeBackup, which take the lock themselves.
 */
#include "devservice/ContactsEndpoints.h"

#include <algorithm>
#include <utility>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevService.h"
#include "foundation/Hash.h"
#include "foundation/SBJsonWriter.h"
#include "platform/Foundation/HTTPDate.h"

namespace lumra {

namespace {

constexpr const char* kContactsFilePrefix = "/contact/file/";

// Writes a JSON reply; if the writer gives no string, the body falls back to {}.
void contactsJson(DevResponse& response, int status, const Value& body) {
  response.setStatus(status);
  response.setHeader("Content-Type", "application/json; charset=utf-8");
  response.setBody(SBJsonWriter().stringWithObject(body).value_or("{}"));
}

// Accepts 1 to 9 ASCII digits, so std::stoll on a stored count cannot fail or overflow. "007"
// passes; "", "-1" and "1234567890" do not.
bool contactsIsDecimal(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parameters of the query and of an url-encoded form body, the body's last.
std::map<std::string, std::string> contactsParams(const DevRequest& request) {
  std::map<std::string, std::string> params;
  // Splits on '&' and decodes both name and value. A pair without '=' is dropped, and a repeated
  // name keeps its last value, so a form field overrides a query one.
  auto add = [&params](std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('&'), text.size());
      const std::string_view pair = text.substr(0, end);
      const std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos) {
        params[DevPercentDecode(pair.substr(0, eq))] = DevPercentDecode(pair.substr(eq + 1));
      }
      // Drops the pair and its '&'. At the last pair end equals size, and min keeps remove_prefix
      // within bounds.
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  };
  add(request.query);
  if (request.method == "POST") {
    add(std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
  }
  return params;
}

}  // namespace

std::vector<Value::Dictionary> ContactsEndpoints::pictureStatuses(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  auto it = pictureStatuses_.find(uid);
  // Returns a copy, so the caller reads it after the lock is released; an unknown uid gives an
  // empty list.
  return it == pictureStatuses_.end() ? std::vector<Value::Dictionary>{} : it->second;
}

ContactsEndpoints::ContactsEndpoints(std::shared_ptr<DiskService> disk) : disk_(std::move(disk)) {}

std::optional<ContactsEndpoints::Backup> ContactsEndpoints::backupOf(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  auto it = backups_.find(uid);
  if (it == backups_.end()) return std::nullopt;
  return it->second;
}

void ContactsEndpoints::storeBackup(const std::string& uid, Data body, const std::string& extInfo) {
  std::lock_guard lock(mutex_);
  // A new address per backup, so a stale address never serves newer contacts.
  std::string key = Hash::md5WithString(uid + "/" + std::to_string(nextKey_++));
  // Replaces any earlier backup together with its key, so the old file address now gives 404.
  backups_[uid] = Backup{std::move(body), extInfo, Date::now(), std::move(key)};
}

void ContactsEndpoints::registerHandlers(DevService& service) {
  // The token's user; without one the call is answered 401.
  auto uidOf = [this](const DevRequest& request,
                      DevResponse& response) -> std::optional<std::string> {
    std::optional<std::string> token = request.queryValue("token");
    std::optional<std::string> uid = token ? disk_->uidOfToken(*token) : std::nullopt;
    // Writes the 401 itself, so callers only return when this gives nullopt.
    if (!uid) contactsJson(response, 401, Value{{"error_code", Value(401)}});
    return uid;
  };

  service.handle("PUT", "/2/files_put/contact/",
                 [this, uidOf](const DevRequest& request, DevResponse& response) {
                   std::optional<std::string> uid = uidOf(request, response);
                   if (!uid) return;
                   std::string count = request.queryValue("ext_info").value_or("");
                   if (!contactsIsDecimal(count)) {
                     contactsJson(response, 400, Value{{"error_code", Value(400)}});
                     return;
                   }
                   // Reads the backup back to get the modified time that storeBackup just set.
                   storeBackup(*uid, request.body, count);
                   Backup stored = *backupOf(*uid);
                   contactsJson(response, 200,
                                Value{{"ext_info", Value(std::stoll(count))},
                                      {"modified", Value(formatHTTPDate(stored.modified))}});
                 });

  service.handle("GET", "/2/files/contact/",
                 [this, uidOf](const DevRequest& request, DevResponse& response) {
                   std::optional<std::string> uid = uidOf(request, response);
                   if (!uid) return;
                   std::optional<Backup> backup = backupOf(*uid);
                   if (!backup) {
                     contactsJson(response, 404, Value{{"error_code", Value(404)}});
                     return;
                   }
                   response.setStatus(302);
                   response.setHeader("Location",
                                      std::string(request.tls ? "https://" : "http://") +
                                          request.header("Host").value_or("127.0.0.1") +
                                          kContactsFilePrefix + backup->key);
                 });

  service.handlePrefix("GET", kContactsFilePrefix,
                       [this](const DevRequest& request, DevResponse& response) {
                         // The path starts with the prefix; the rest of it is the key.
                         const std::string key =
                             request.path.substr(std::string(kContactsFilePrefix).size());
                         std::lock_guard lock(mutex_);
                         // Scans every user for the key while holding the lock, and copies the
                         // body into the response under it.
                         for (const auto& [uid, backup] : backups_) {
                           if (backup.key != key) continue;
                           response.setHeader("Content-Type", "text/x-vcard; charset=utf-8");
                           response.setBody(backup.body);
                           return;
                         }
                         response.setStatus(404);
                         response.setBody("no such file");
                       });

  service.handle("", "/murmo/statuses/upload",
                 [this](const DevRequest& request, DevResponse& response) {
                   std::map<std::string, std::string> params = contactsParams(request);
                   // The token may come from the query or the form. An unresolved one gets 200
                   // with err_code 702, not the 401 of the file calls.
                   std::optional<std::string> uid = disk_->uidOfToken(params["token"]);
                   if (!uid) {
                     contactsJson(response, 200,
                                  Value{{"err_code", Value(702)}, {"err_msg", Value("token")}});
                     return;
                   }
                   Value::Dictionary post{{"status", Value(params["status"])},
                                          {"pic_name", Value(params["pic_name"])}};
                   {
                     std::lock_guard lock(mutex_);
                     // Appended under the lock, so pictureStatuses returns a consistent list,
                     // oldest first.
                     pictureStatuses_[*uid].push_back(post);
                   }
                   contactsJson(response, 200,
                                Value{{"err_code", Value(0)},
                                      {"data", Value{{"text", Value(params["status"])},
                                                     {"pic_name", Value(params["pic_name"])}}}});
                 });

  service.handle("GET", "/2/revisions/contact",
                 [this](const DevRequest& request, DevResponse& response) {
                   // Reads the token from the query only, unlike the upload call.
                   std::optional<std::string> token = request.queryValue("token");
                   std::optional<std::string> uid =
                       token ? disk_->uidOfToken(*token) : std::nullopt;
                   if (!uid) {
                     contactsJson(response, 200,
                                  Value{{"err_code", Value(702)}, {"err_msg", Value("token")}});
                     return;
                   }
                   std::optional<Backup> backup = backupOf(*uid);
                   if (!backup) {
                     // With no backup the reply is still 200, with error_code 404 in the body.
                     contactsJson(response, 200, Value{{"error_code", Value(404)}});
                     return;
                   }
                   Value::Array list;
                   // The list has one element, because only the current backup is kept; rev_limit
                   // is not read.
                   list.push_back(Value{{"ext_info", Value(std::stoll(backup->extInfo))},
                                        {"modified", Value(formatHTTPDate(backup->modified))}});
                   contactsJson(response, 200, Value(std::move(list)));
                 });
}

}  // namespace lumra
