#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace lumra {

class HTTPServer;

// What a server hands each new connection: itself (not owned), its document root (standardised,
// without a trailing "/") and the queue all its connections share (may be null).
class HTTPConfig {
 public:
  HTTPConfig(std::weak_ptr<HTTPServer> server, std::optional<std::string> documentRoot);
  HTTPConfig(std::weak_ptr<HTTPServer> server, std::optional<std::string> documentRoot,
             dispatch_queue_t queue);

  std::shared_ptr<HTTPServer> server() const { return server_.lock(); }
  const std::optional<std::string>& documentRoot() const { return documentRoot_; }
  const dispatch_queue_t& queue() const { return queue_; }
  // The document root with every symbolic link resolved; nullopt when it does not exist.
  const std::optional<std::string>& resolvedDocumentRoot() const { return resolvedDocumentRoot_; }

  // The path with "." and ".." resolved lexically, repeated and trailing "/" dropped.
  static std::string standardizePath(const std::string& path);

 private:
  void resolveDocumentRoot();

  std::weak_ptr<HTTPServer> server_;
  std::optional<std::string> documentRoot_;
  std::optional<std::string> resolvedDocumentRoot_;
  dispatch_queue_t queue_;
};

}  // namespace lumra
