#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumra {

// The sharing details of a publicly shared file, attached to its File. Every text is as the
// service sent it; absent when the answer had none.
class HotFile {
 public:
  std::optional<std::string> uid;       // the sharer's disk user id ("vuid")
  std::optional<std::string> cid;       // category id
  std::optional<std::string> ctime;     // share time, the service's text
  std::optional<std::string> cname;     // category name
  std::optional<std::string> title;     // title of the share
  std::optional<std::string> share;     // download count, as text
  std::optional<std::string> url;       // public link of the shared file
  std::optional<std::string> murmoUid;  // the sharer's microblog user id ("uid")
  std::int32_t displayTop = 0;          // 1 marks a promoted item of the hot list
};

}  // namespace lumra
