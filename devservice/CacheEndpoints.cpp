/*
 * Serves resources set by tests under the cache prefix, and answers a conditional GET with 304
 * when a validator matches. The handler copies the path's Entry under mutex_, then chooses between
 * 304, a full reply and a connection reset, and bumps the matching counter. It builds the response
 * outside the lock. setResource replaces only the resource, so a path's counts survive a change of
 * what it answers. fullReplies and notModifiedReplies give 0 for paths never set.
 */
#include "devservice/CacheEndpoints.h"

#include <string_view>

#include "devservice/DevService.h"

namespace lumra {

namespace {

// Strips spaces and tabs at both ends only; an item made only of blanks becomes empty.
std::string_view cacheTrim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when an If-None-Match list names etag or is "*".
bool matchesAny(std::string_view list, const std::string& etag) {
  // Walks the comma-separated items. For "\"a\", \"b\"" with etag "\"b\"", the first item fails,
  // the prefix through the comma is dropped, and the trimmed second item matches. Comparison is
  // exact text, so W/"b" never matches "b".
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = cacheTrim(list.substr(0, comma));
    if (item == "*" || item == etag) return true;
    // The last item was checked without a match; stop here rather than remove past the end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool isNotModified(const DevRequest& request, const CacheEndpoints::Resource& resource) {
  // If-None-Match takes precedence. When it is present, If-Modified-Since is ignored, and a
  // resource without an ETag never gets 304.
  if (std::optional<std::string> ifNoneMatch = request.header("If-None-Match")) {
    return resource.etag && matchesAny(*ifNoneMatch, *resource.etag);
  }
  const std::optional<std::string> ifModifiedSince = request.header("If-Modified-Since");
  // Needs the header, a stored Last-Modified and equal text. Dates are not parsed, so a later or
  // earlier date gives a full reply.
  return ifModifiedSince && resource.lastModified && *ifModifiedSince == *resource.lastModified;
}

}  // namespace

void CacheEndpoints::registerHandlers(DevService& service) {
  // The empty method and the prefix route every request under kPrefix here. The full path is the
  // map key, so resources must be set with the prefix included.
  service.handlePrefix("", kPrefix, [this](const DevRequest& request, DevResponse& response) {
    Resource resource;
    bool notModified = false;
    {
      std::lock_guard lock(mutex_);
      auto found = entries_.find(request.path);
      if (found == entries_.end()) {
        response.setStatus(404);
        return;
      }
      // Copied so the reply is built after the lock is released, and a concurrent setResource
      // cannot change it midway.
      resource = found->second.resource;
      // A reset resource is never counted in either tally.
      notModified = !resource.reset && isNotModified(request, resource);
      if (notModified) {
        ++found->second.notModifiedReplies;
      } else if (!resource.reset) {
        ++found->second.fullReplies;
      }
    }
    if (resource.reset) {
      response.resetConnection();
      return;
    }
    response.setStatus(notModified ? 304 : resource.status);
    if (resource.etag) response.setHeader("ETag", *resource.etag);
    if (resource.lastModified) response.setHeader("Last-Modified", *resource.lastModified);
    if (resource.cacheControl) response.setHeader("Cache-Control", *resource.cacheControl);
    if (resource.expires) response.setHeader("Expires", *resource.expires);
    if (notModified) return;
    if (resource.pragma) response.setHeader("Pragma", *resource.pragma);
    response.setHeader("Content-Type", "text/plain");
    response.setBody(std::move(resource.body));
  });
}

void CacheEndpoints::setResource(const std::string& path, Resource resource) {
  std::lock_guard lock(mutex_);
  entries_[path].resource = std::move(resource);
}

std::uint64_t CacheEndpoints::fullReplies(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  return found == entries_.end() ? 0 : found->second.fullReplies;
}

std::uint64_t CacheEndpoints::notModifiedReplies(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  return found == entries_.end() ? 0 : found->second.notModifiedReplies;
}

}  // namespace lumra
