// The storage host side of the disk service: file bodies with entity tags and byte ranges, the
// anonymous file lookup of shared files, and the hooks that script a body's next delivery.

#include <charconv>
#include <fstream>
#include <memory>
#include <span>

#include "devservice/DevService.h"
#include "devservice/DiskService.h"

namespace lumra {
namespace {

// The whole text must be decimal digits. Empty text, a sign, trailing characters or overflow give
// nothing, so "12" gives 12 and "12a" gives nothing.
std::optional<std::uint64_t> bodyNumber(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first byte asked for by "bytes=N-" or "bytes=N-M"; nothing for any other form (which is
// then answered with the whole body, as a server may).
std::optional<std::uint64_t> bodyRangeStart(const std::optional<std::string>& header) {
  // "bytes=500-999" gives 500. The suffix form "bytes=-500" has an empty start, gives nothing, and
  // so gets the whole body.
  if (!header || header->rfind("bytes=", 0) != 0) return std::nullopt;
  std::string_view spec(*header);
  spec.remove_prefix(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  return bodyNumber(spec.substr(0, dash));
}

}  // namespace

// Hooks queue in order per sha1, and each body request for that sha1 takes the front one.
void DiskService::scriptNextBody(const std::string& sha1, BodyHook hook) {
  std::lock_guard lock(mutex_);
  bodyHooks_[sha1].push_back(std::move(hook));
}

// The log is returned as a copy taken under the lock.
std::vector<DiskService::BodyRequest> DiskService::bodyRequests() const {
  std::lock_guard lock(mutex_);
  return bodyRequests_;
}

// An unknown fid is ignored.
void DiskService::setShared(std::uint64_t fid, bool shared) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(fid);
  if (it != files_.end()) it->second.shared = shared;
}

DiskService::Reply DiskService::getFileInfoAnon(Call& call) {
  auto found = call.params.find("fid");
  std::optional<std::uint64_t> fid =
      found == call.params.end() ? std::nullopt : bodyNumber(found->second);
  auto it = fid ? files_.find(*fid) : files_.end();
  // A missing fid, an unparsable fid and an unshared file all give the same code-3 answer.
  if (it == files_.end() || !it->second.shared) return {3, "no such file", Value(), std::nullopt};
  Value entry = fileEntry(it->second, baseURL(call.request));
  entry.dictionary()->set("s3_url", Value(baseURL(call.request) + "s3/" + it->second.sha1));
  // A shared entry as the share lists give it: the length as "byte" and the sharer's "vuid".
  entry.dictionary()->set("byte", Value(std::to_string(it->second.length)));
  entry.dictionary()->set("vuid", Value(it->second.uid));
  return {0, "", std::move(entry), std::nullopt};
}

void DiskService::serveFileBody(const DevRequest& request, DevResponse& response) {
  // The path is cut after its first four characters, so "/s3/abc" gives "abc", the form s3_url
  // builds above.
  const std::string sha1 = request.path.substr(4);
  std::lock_guard lock(mutex_);
  // Each request is logged with 200 as a placeholder status.
  bodyRequests_.push_back(
      {request.header("Range").value_or(""), request.header("If-Range").value_or(""), 200});
  // The status is filled in when the answer is known.
  struct StatusNote {
    std::vector<BodyRequest>& requests;
    DevResponse& response;
    // The destructor runs on every return, copying the final status into this request's record. It
    // is declared after the lock guard, so it runs while the mutex is still held.
    ~StatusNote() { requests.back().status = response.status(); }
  } note{bodyRequests_, response};
  const FileEntry* file = nullptr;
  // A linear search that takes the first file whose sha1 matches.
  for (const auto& [id, entry] : files_) {
    if (entry.sha1 == sha1) {
      file = &entry;
      break;
    }
  }
  if (!file) {
    response.setStatus(404);
    response.setBody("no such file");
    return;
  }
  std::optional<BodyHook> hook;
  // A hook is taken only once the file is found, so a 404 leaves the queue untouched. A hook is
  // consumed even if its kind has no effect on this request.
  if (auto hooks = bodyHooks_.find(sha1); hooks != bodyHooks_.end() && !hooks->second.empty()) {
    hook = hooks->second.front();
    hooks->second.erase(hooks->second.begin());
  }
  if (hook && hook->kind == BodyHook::Kind::kRedirect) {
    response.setStatus(302);
    response.setHeader("Location", hook->location);
    response.setBody("moved");
    return;
  }

  // The entity tag is the file's md5 in quotes, and If-Range must equal it exactly.
  const std::string etag = "\"" + file->md5 + "\"";
  const std::uint64_t length = file->length;
  std::uint64_t from = 0;
  std::optional<std::uint64_t> rangeStart = bodyRangeStart(request.header("Range"));
  const std::optional<std::string> ifRange = request.header("If-Range");
  if (hook && hook->kind == BodyHook::Kind::kIgnoreRange) rangeStart.reset();
  // With length 1000, "bytes=400-" gives 206 with "bytes 400-999/1000" and a count of 600. A
  // mismatched If-Range falls through to the whole body with status 200.
  if (rangeStart && (!ifRange || *ifRange == etag)) {
    // A start at or past the end, such as 1000 for length 1000, gives 416.
    if (*rangeStart >= length) {
      response.setStatus(416);
      response.setHeader("Content-Range", "bytes */" + std::to_string(length));
      response.setBody("range not satisfiable");
      return;
    }
    from = *rangeStart;
    response.setStatus(206);
    response.setHeader("Content-Range", "bytes " + std::to_string(from) + "-" +
                                            std::to_string(length - 1) + "/" +
                                            std::to_string(length));
  }
  std::uint64_t count = length - from;
  if (hook && (hook->kind == BodyHook::Kind::kShort || hook->kind == BodyHook::Kind::kShortClose)) {
    // kShort and kShortClose cap the bytes sent at hook->bytes. kShortClose also ends the
    // connection after the body.
    count = std::min(count, hook->bytes);
    if (hook->kind == BodyHook::Kind::kShortClose) {
      response.setFraming(DevFraming::kClose);
      response.setKeepAlive(false);
    }
  }
  response.setHeader("ETag", etag);
  response.setHeader("Content-Type", "application/octet-stream");
  if (file->contentPath.empty()) {
    response.setStreamedBody(
        count, [content = file->content, from](std::uint64_t offset, std::span<std::uint8_t> out) {
          std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(from + offset), out.size(),
                      out.begin());
        });
    return;
  }
  // The shared pointer keeps the stream alive across callbacks, and each callback seeks to from +
  // offset before reading.
  auto stream = std::make_shared<std::ifstream>(file->contentPath, std::ios::binary);
  response.setStreamedBody(
      count, [stream, from](std::uint64_t offset, std::span<std::uint8_t> out) {
        stream->seekg(static_cast<std::streamoff>(from + offset));
        stream->read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
      });
}

}  // namespace lumra
