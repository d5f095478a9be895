// The public side of the disk: the hot list (whole or by category), the search over public
// shares, the category list and the recommendations for a user. Entries of the seed's "hot" and
// "recommend" lists name a shared file by "id"; the answer joins the file's own facts (name, size,
// hashes, owner) with the sharing facts the seed gives (category, download count, link, pin).

#include <algorithm>
#include <cctype>

#include "devservice/DiskService.h"
#include "platform/Foundation/NSString.h"

namespace lumra {
namespace {

// The hot list's page size when the client names none, and the largest it may ask for.
constexpr std::uint64_t kHotDefaultPageSize = 50;
constexpr std::uint64_t kHotMaxPageSize = 100;
// The search answers pages of a fixed size.
constexpr std::uint64_t kHotSearchPageSize = 50;
constexpr long kHotBusy = 909;

std::string hotParam(const DiskService::Call& call, const std::string& name) {
  auto it = call.params.find(name);
  return it == call.params.end() ? std::string() : it->second;
}

// A positive decimal page number or size; `fallback` when the parameter is absent.
std::optional<std::uint64_t> hotPositive(const DiskService::Call& call, const std::string& name,
                                         std::uint64_t fallback) {
  const std::string text = hotParam(call, name);
  if (text.empty()) return fallback;
  if (text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const std::uint64_t value = std::stoull(text);
  if (value == 0) return std::nullopt;
  return value;
}

Value::Array hotPage(const Value::Array& entries, std::uint64_t pageNo, std::uint64_t pageSize) {
  const std::uint64_t start = (pageNo - 1) * pageSize;
  if (start >= entries.size()) return {};
  const std::uint64_t end = std::min<std::uint64_t>(entries.size(), start + pageSize);
  return Value::Array(entries.begin() + static_cast<std::ptrdiff_t>(start),
                      entries.begin() + static_cast<std::ptrdiff_t>(end));
}

DiskService::Reply hotBusy() { return {kHotBusy, "系统繁忙", Value(), std::nullopt}; }

}  // namespace

void DiskService::seedHot(const Value& seed) {
  hot_ = seed["hot"].isArray() ? seed["hot"] : Value(Value::Array{});
  recommend_ = seed["recommend"].isArray() ? seed["recommend"] : Value(Value::Array{});
  categories_ = seed["categories"].isArray() ? seed["categories"] : Value(Value::Array{});
}

void DiskService::registerHotActions() {
  auto bind = [this](Reply (DiskService::*method)(Call&)) {
    return [this, method](Call& call) { return (this->*method)(call); };
  };
  addAction("file", "hot", true, bind(&DiskService::hotList));
  addAction("cate", "getList", true, bind(&DiskService::cateList));
  addAction("search", "share", true, bind(&DiskService::searchShare));
  addAction("recommend", "list_for_user", true, bind(&DiskService::recommendForUser));
}

Value::Array DiskService::publicEntries(const Value& seedEntries) const {
  Value::Array entries;
  const Value::Array* list = seedEntries.array();
  if (!list) return entries;
  for (const Value& seedEntry : *list) {
    if (!seedEntry.isDictionary()) continue;
    Value::Dictionary entry;
    auto file = files_.find(seedEntry["id"].uint64Value());
    if (file != files_.end()) {
      const FileEntry& shared = file->second;
      Value listed = fileEntry(shared);
      for (const char* key : {"id", "name", "md5", "sha1", "type", "size_format", "ctime"}) {
        entry.set(key, listed[key]);
      }
      entry.set("byte", Value(std::to_string(shared.length)));
      entry.set("vuid", Value(shared.uid));
      if (const User* owner = userByUid(shared.uid)) entry.set("uid", Value(owner->murmoUid));
    }
    // The seed's sharing facts come on top (and stand alone for an entry without a file).
    for (const auto& [key, value] : *seedEntry.dictionary()) entry.set(key, value);
    entries.push_back(Value(std::move(entry)));
  }
  return entries;
}

DiskService::Reply DiskService::hotList(Call& call) {
  std::optional<std::uint64_t> pageNo = hotPositive(call, "page_no", 1);
  std::optional<std::uint64_t> pageSize = hotPositive(call, "page_size", kHotDefaultPageSize);
  if (!pageNo || !pageSize || *pageSize > kHotMaxPageSize) return hotBusy();
  const std::string cid = hotParam(call, "cid");
  Value::Array entries = publicEntries(hot_);
  if (!cid.empty()) {
    std::erase_if(entries, [&](const Value& entry) { return entry["cid"].stringValue() != cid; });
  }
  return {0, "", Value{{"items", Value(hotPage(entries, *pageNo, *pageSize))}}, std::nullopt};
}

DiskService::Reply DiskService::searchShare(Call& call) {
  std::optional<std::uint64_t> page = hotPositive(call, "page", 1);
  if (!page) return hotBusy();
  const std::string keyword = ASCIILowercase(hotParam(call, "keyword"));
  Value::Array entries = publicEntries(hot_);
  std::erase_if(entries, [&](const Value& entry) {
    return keyword.empty() ||
           ASCIILowercase(entry["name"].stringValue()).find(keyword) == std::string::npos;
  });
  return {0, "", Value{{"items", Value(hotPage(entries, *page, kHotSearchPageSize))}},
          std::nullopt};
}

DiskService::Reply DiskService::cateList(Call& call) {
  const std::string pid = hotParam(call, "pid").empty() ? "0" : hotParam(call, "pid");
  Value::Array categories;
  for (const Value& category : *categories_.array()) {
    if (category["pid"].stringValue() == pid) categories.push_back(category);
  }
  return {0, "", Value(std::move(categories)), std::nullopt};
}

DiskService::Reply DiskService::recommendForUser(Call& call) {
  std::optional<std::uint64_t> pageNo = hotPositive(call, "page_no", 1);
  std::optional<std::uint64_t> pageSize = hotPositive(call, "page_size", kHotMaxPageSize);
  if (!pageNo || !pageSize || *pageSize > kHotMaxPageSize) return hotBusy();
  // The recommendations come as the "data" array itself.
  return {0, "", Value(hotPage(publicEntries(recommend_), *pageNo, *pageSize)), std::nullopt};
}

}  // namespace lumra
