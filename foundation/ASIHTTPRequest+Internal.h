// Shared by the source files of ASIHTTPRequest: the class-wide records and small helpers.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "platform/CFNetwork/CFReadStream.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSUUID.h"

namespace lumra {

// ---------------------------------------------------------------------------------------------
// Class-wide state

struct ASIHTTPRequest::ConnectionRecord {
  std::int64_t id = 0;
  std::string host;
  int port = 0;
  std::string scheme;
  // The requestID of the request using the connection; absent while it is free.
  std::optional<std::int64_t> request;
  // The stream that last used the connection.
  std::shared_ptr<CFReadStream> stream;
  Date expires;
};

struct ASIHTTPRequest::Blocks {
  Block started;
  HeadersBlock headersReceived;
  Block completion;
  Block failure;
  ProgressBlock bytesReceived;
  ProgressBlock bytesSent;
  SizeBlock downloadSizeIncremented;
  SizeBlock uploadSizeIncremented;
  DataBlock dataReceived;
  Block authenticationNeeded;
  Block proxyAuthenticationNeeded;
  Block requestRedirected;
};

struct ASIHTTPRequest::ClassState {
  ClassState() { sharedQueue.setMaxConcurrentOperationCount(4); }

  // The class monitor: network thread creation, the User-Agent, the default cache.
  std::recursive_mutex monitor;
  std::shared_ptr<NSThread> networkThread;
  std::optional<std::string> defaultUserAgent;
  std::shared_ptr<ASICacheDelegate> defaultCache;

  NSOperationQueue sharedQueue;
  std::atomic<TimeInterval> defaultTimeOutSeconds{10.0};

  // The connections lock: the pool, both counters and the count of scheduled streams.
  std::recursive_mutex connectionsLock;
  std::vector<std::shared_ptr<ConnectionRecord>> persistentConnectionsPool;
  std::int64_t nextConnectionNumberToCreate = 0;
  std::int64_t nextRequestID = 0;
  int runningRequestCount = 0;

  // Held while a progress value is handed on and while a finished stream is wrapped up.
  std::recursive_mutex progressLock;

  // One request at a time looks for credentials or asks for them, so that requests challenged
  // together find the first one's answer in the session store.
  std::recursive_mutex credentialsPromptLock;

  std::recursive_mutex sessionCredentialsLock;
  std::vector<ASICredentialRecord> sessionCredentials;
  std::vector<ASICredentialRecord> sessionProxyCredentials;

  std::recursive_mutex sessionCookiesLock;
  std::optional<std::vector<NSHTTPCookie>> sessionCookies;
};

namespace asi_request {

constexpr std::size_t kFileChunkSize = 262144;
// The most memory set aside ahead for a body from its Content-Length.
constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{512} * 1024 * 1024;

inline std::shared_ptr<const Error> makeError(long code, std::string description) {
  return std::make_shared<const Error>(
      Error::withDescription(ASIHTTPRequestErrorDomain, code, std::move(description)));
}

inline std::shared_ptr<const Error> makeError(long code, std::string description,
                                              const Error& underlying) {
  Error e = Error::withDescription(ASIHTTPRequestErrorDomain, code, std::move(description));
  e.underlying = std::make_shared<const Error>(underlying);
  return std::make_shared<const Error>(std::move(e));
}

inline std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A new unique path in the sandbox's temporary folder.
inline std::string uniqueTemporaryPath() {
  return StringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
}

inline std::optional<std::uint64_t> fileSize(const std::string& path, Error* error) {
  auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(path, error);
  if (!attributes) return std::nullopt;
  return (*attributes)[NSFileSize].uint64Value();
}

// Puts the file at source in place of destination in one step: rename(2) over it, so a reader
// sees the old file or the new one and a failure leaves the old one alone. Across file systems
// the bytes are first copied next to the destination, then renamed over it.
inline bool replaceFileAtomically(const std::string& source, const std::string& destination,
                                  Error* error) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return true;
  int renameErrno = errno;
  if (renameErrno == EXDEV) {
    std::string staging = destination + "." + NSUUID().UUIDString() + ".partial";
    auto& files = NSFileManager::defaultManager();
    if (files.copyItemAtPath(source, staging, error)) {
      if (::rename(staging.c_str(), destination.c_str()) == 0) {
        files.removeItemAtPath(source);
        return true;
      }
      renameErrno = errno;
      files.removeItemAtPath(staging);
    } else {
      return false;
    }
  }
  SetError(error,
           Error::withDescription(NSPOSIXErrorDomain, renameErrno, std::strerror(renameErrno)));
  return false;
}

}  // namespace asi_request
}  // namespace lumra
