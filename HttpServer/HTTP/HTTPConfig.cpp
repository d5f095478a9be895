/*
 * Builds the configuration a server hands its connections and prepares two forms of the document
 * root: a lexically standardised path, and the same path with symbolic links resolved on disk by
 * realpath. The resolved form stays nullopt when realpath fails. Both constructors end by
 * resolving it.
 */
#include "HttpServer/HTTP/HTTPConfig.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace lumra {

HTTPConfig::HTTPConfig(std::weak_ptr<HTTPServer> server, std::optional<std::string> documentRoot)
    : server_(std::move(server)), documentRoot_(std::move(documentRoot)) {
  resolveDocumentRoot();
}

HTTPConfig::HTTPConfig(std::weak_ptr<HTTPServer> server, std::optional<std::string> documentRoot,
                       dispatch_queue_t queue)
    : server_(std::move(server)), queue_(std::move(queue)) {
  if (documentRoot) documentRoot_ = standardizePath(*documentRoot);
  resolveDocumentRoot();
}

void HTTPConfig::resolveDocumentRoot() {
  char resolved[PATH_MAX];
  if (documentRoot_ && ::realpath(documentRoot_->c_str(), resolved)) {
    resolvedDocumentRoot_ = resolved;
  }
}

std::string HTTPConfig::standardizePath(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      // A ".." pops the previous part. With nothing to pop, a relative path keeps it and an
      // absolute one drops it, so "/../a" gives "/a" while "../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += "/";
    result += parts[i];
  }
  return result.empty() ? "." : result;
}

}  // namespace lumra
