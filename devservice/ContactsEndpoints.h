#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devservice/DevServiceModule.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The contacts backup of the disk service, on DiskService's accounts: one vCard file per user.
//
//   PUT /2/files_put/contact/?token=T&ext_info=N   the body replaces the user's backup file, N
//                                  (the card count) is kept with it -> 200 {"ext_info", "modified"}
//   GET /2/files/contact/?token=T  302 to the file's storage address (absolute, no token), 404
//                                  when the user has none
//   GET /contact/file/<key>        the stored file (the address changes with every backup)
//   GET /2/revisions/contact?token=T&rev_limit=1  [{"ext_info", "modified" (RFC 1123)}], or
//                                  {"error_code": 404} when there is no backup
//
// And the help guide's status with a picture, beside the disk service's plain one:
//
//   /murmo/statuses/upload         token, status, pic_name -> {"err_code": 0, "data": {"text",
//                                  "pic_name"}}; recorded per user
//
// A missing or unknown token gets 401 on the file calls and {"err_code": 702} on the revisions
// call (the disk API's expired sign-in). A full disk (507) and other faults are scripted with
// DevService::scriptNextReply.
class ContactsEndpoints : public DevServiceModule {
 public:
  struct Backup {
    Data body;
    std::string extInfo;
    Date modified;
    std::string key;
  };

  explicit ContactsEndpoints(std::shared_ptr<DiskService> disk);
  void registerHandlers(DevService& service) override;

  // For tests: the backup of uid, and putting one in place as a PUT would.
  std::optional<Backup> backupOf(const std::string& uid) const;
  void storeBackup(const std::string& uid, Data body, const std::string& extInfo);
  // The statuses uid posted with a picture, oldest first: {"status", "pic_name"}.
  std::vector<Value::Dictionary> pictureStatuses(const std::string& uid) const;

 private:
  std::shared_ptr<DiskService> disk_;
  mutable std::mutex mutex_;
  std::map<std::string, Backup> backups_;  // uid -> backup
  std::uint64_t nextKey_ = 1;
  std::map<std::string, std::vector<Value::Dictionary>> pictureStatuses_;  // uid -> posts
};

}  // namespace lumra
