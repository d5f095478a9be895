#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "devservice/DevServiceModule.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// Resources with caching headers, for HTTP cache tests: each path under kPrefix answers what the
// test set for it, and answers a conditional GET whose validator matches with 304 Not Modified.
//
//   auto cache = std::make_shared<CacheEndpoints>();
//   service.addModule(cache);
//   cache->setResource("/cache/page.html", {.body = DataFromString("v1"), .etag = "\"v1\""});
//
// If-None-Match (a list, or "*") is checked against the ETag; without it, If-Modified-Since is
// compared as text with Last-Modified (a client sends back what it stored). A 304 carries the
// resource's ETag, Last-Modified, Cache-Control and Expires. Unknown paths give 404.
class CacheEndpoints : public DevServiceModule {
 public:
  static constexpr const char* kPrefix = "/cache/";

  struct Resource {
    int status = 200;
    Data body;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    std::optional<std::string> cacheControl;
    std::optional<std::string> expires;
    std::optional<std::string> pragma;
    // Resets the connection instead of answering: a load that fails.
    bool reset = false;
  };

  void registerHandlers(DevService& service) override;

  // Sets or replaces what path answers.
  void setResource(const std::string& path, Resource resource);
  // How often path was answered in full and with 304.
  std::uint64_t fullReplies(const std::string& path) const;
  std::uint64_t notModifiedReplies(const std::string& path) const;

 private:
  struct Entry {
    Resource resource;
    std::uint64_t fullReplies = 0;
    std::uint64_t notModifiedReplies = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace lumra
