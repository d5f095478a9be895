/*
 * Streams a file through the asynchronous reader, replacing keys between separators on the way.
 * Each read is appended to pending_, and complete text is moved to buffer_. A key cut by the end
 * of a read, or the possible start of a separator, stays in pending_ until more bytes come or the
 * file ends. finished_ is set on the last pass, and isDone reads it on readQueue_.
 */
#include "HttpServer/HTTP/Responses/HTTPDynamicFileResponse.h"

namespace lumra {

std::shared_ptr<HTTPDynamicFileResponse>
HTTPDynamicFileResponse::initWithFilePathForConnectionSeparatorReplacementDictionary(
    const std::optional<std::string>& filePath, std::shared_ptr<HTTPConnection> connection,
    std::string separator, std::map<std::string, std::string> replacementDictionary) {
  std::string resolved;
  std::uint64_t length = 0;
  // An empty separator is refused, since it would match at every position.
  if (separator.empty() || !statPath(filePath, &resolved, &length)) return nullptr;
  return std::make_shared<HTTPDynamicFileResponse>(resolved, length, std::move(connection),
                                                   std::move(separator),
                                                   std::move(replacementDictionary));
}

HTTPDynamicFileResponse::HTTPDynamicFileResponse(
    std::string resolvedPath, std::uint64_t fileLength, std::shared_ptr<HTTPConnection> connection,
    std::string separator, std::map<std::string, std::string> replacementDictionary)
    : HTTPAsyncFileResponse(std::move(resolvedPath), fileLength, std::move(connection)),
      separator_(std::move(separator)),
      replacements_(std::move(replacementDictionary)) {}

bool HTTPDynamicFileResponse::isDone() {
  bool done = false;
  // Read on readQueue_, where processReadBuffer writes finished_ and buffer_.
  dispatch_sync(readQueue_, [&] { done = finished_ && buffer_.empty(); });
  return done;
}

// With separator "%%" and {"name": "Bob"}, "Hi %%name%%!" becomes "Hi Bob!". With "%%x%%y", where
// x is unknown, "%%x" is emitted and the search resumes at the second "%%".
void HTTPDynamicFileResponse::processReadBuffer(bool final) {
  pending_.append(readBuffer_.begin(), readBuffer_.end());
  readBuffer_.clear();
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = pending_.find(separator_, pos);
    if (open == std::string::npos) break;
    std::size_t close = pending_.find(separator_, open + separator_.size());
    if (close == std::string::npos) {
      // The key may end in bytes not read yet.
      if (!final) {
        // Text before the opening separator goes out, and pending_ is trimmed to start at it, so
        // the key is matched again once more bytes arrive.
        out.append(pending_, pos, open - pos);
        pos = open;
        pending_.erase(0, pos);
        buffer_.insert(buffer_.end(), out.begin(), out.end());
        return;
      }
      // At the end of the file, an unclosed separator and everything after it go out as written.
      break;
    }
    std::string key = pending_.substr(open + separator_.size(), close - open - separator_.size());
    out.append(pending_, pos, open - pos);
    auto it = replacements_.find(key);
    if (it != replacements_.end()) {
      out += it->second;
      pos = close + separator_.size();
    } else {
      // Not a key: keep the first separator and look again from the second one.
      out.append(pending_, open, close - open);
      pos = close;
    }
  }
  // Without a separator in the tail, keep back what could be the start of one.
  std::size_t keep = final ? 0 : std::min(separator_.size() - 1, pending_.size() - pos);
  out.append(pending_, pos, pending_.size() - pos - keep);
  pending_.erase(0, pending_.size() - keep);
  buffer_.insert(buffer_.end(), out.begin(), out.end());
  if (final) finished_ = true;
}

}  // namespace lumra
