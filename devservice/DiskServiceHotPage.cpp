// The hot file page's calls: the shared files related to one, and the details of a shared file
// (which note whether the call carried a token).

#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "foundation/SBJsonParser.h"

namespace lumra {
namespace {

// Related shared files by fid, in the entry form of the hot list.
constexpr const char* kHotPageRelatedSeed = R"json({
  "501": [
    {"id": "201", "name": "Shared notes.txt", "size_format": "29 Bytes", "byte": "29",
     "type": "txt", "vuid": "10002", "cid": "3", "cname": "Books", "title": "Shared notes",
     "share": "3", "url": "https://lumra.example/s/notes", "display_top": "0"}
  ],
  "201": [
    {"id": "501", "name": "Travel guide.pdf", "size_format": "4.00 KB", "byte": "4096",
     "type": "pdf", "vuid": "10002", "cid": "3", "cname": "Books", "title": "A travel guide",
     "share": "12", "url": "https://lumra.example/s/abc", "display_top": "0"}
  ]
})json";

constexpr long kHotPageTokenExpired = 702;
constexpr std::size_t kHotPageDefaultPageSize = 50;

}  // namespace

void DiskService::addHotPageActions() {
  relatedFiles_ = SBJsonParser().objectWithString(kHotPageRelatedSeed).value_or(Value());
  addAction("recommend", "list_for_file", true,
            [this](Call& call) { return recommendListForFile(call); });
  addAction("file", "get_file_info_anon", false,
            [this](Call& call) { return fileInfoAnonNotingToken(call); });
}

DiskService::Reply DiskService::recommendListForFile(Call& call) {
  auto pageSize = call.params.find("page_size");
  std::size_t limit = kHotPageDefaultPageSize;
  if (pageSize != call.params.end()) {
    limit = static_cast<std::size_t>(std::strtoull(pageSize->second.c_str(), nullptr, 10));
  }
  auto fid = call.params.find("fid");
  Value::Array related;
  if (fid != call.params.end()) {
    if (const Value::Array* entries = relatedFiles_[fid->second].array()) {
      for (const Value& entry : *entries) {
        if (related.size() >= limit) break;
        related.push_back(entry);
      }
    }
  }
  return {0, "", Value(std::move(related)), std::nullopt};
}

DiskService::Reply DiskService::fileInfoAnonNotingToken(Call& call) {
  auto token = call.params.find("token");
  const bool carried = token != call.params.end();
  fileInfoAnonTokens_.push_back(carried);
  // The call works without a token; one that is sent must still be valid.
  if (carried && tokens_.find(token->second) == tokens_.end()) {
    return {kHotPageTokenExpired, "token expired", Value(), std::nullopt};
  }
  return getFileInfoAnon(call);
}

std::vector<bool> DiskService::fileInfoAnonTokens() const {
  std::lock_guard lock(mutex_);
  return fileInfoAnonTokens_;
}

}  // namespace lumra
