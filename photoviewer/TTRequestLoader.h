#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "photoviewer/TTURLResponse.h"
#include "platform/Foundation/NSURLConnection.h"

namespace lumra {

class NSTimer;
class TTURLRequest;
class TTURLRequestQueue;

// One network load shared by every request with the same cache key, in joining order; the
// connection's delegate. Reports to its queue. Main thread only.
class TTRequestLoader : public NSURLConnectionDelegate,
                        public std::enable_shared_from_this<TTRequestLoader> {
 public:
  TTRequestLoader(const std::shared_ptr<TTURLRequest>& request, TTURLRequestQueue* queue);
  ~TTRequestLoader() override;

  const std::vector<std::shared_ptr<TTURLRequest>>& requests() const { return requests_; }
  const std::string& urlPath() const { return urlPath_; }
  const std::string& URL() const { return urlPath_; }
  const std::string& cacheKey() const { return cacheKey_; }
  std::int32_t cachePolicy() const { return cachePolicy_; }
  TimeInterval cacheExpirationAge() const { return cacheExpirationAge_; }
  // A network load (or a pending "data:" answer) runs.
  bool isLoading() const { return connection_ != nullptr || dataTimer_ != nullptr; }
  // Connections loaders started in this process, retries included (for tests and benchmarks).
  static int connectionsStarted();

  void addRequest(const std::shared_ptr<TTURLRequest>& request);
  void removeRequest(const TTURLRequest& request);
  // Starts the load unless one runs. "data:" URLs are answered 0.1 s later without a connection.
  void load(const NSURL& url);
  // Loads on the calling thread, running its run loop until the load ends.
  void loadSynchronously(const NSURL& url);
  // Cancels one request: true while others remain; with none left the queue hears of it and
  // the connection stops.
  bool cancel(const TTURLRequest& request);
  void cancel();

  std::optional<Error> processResponseData(const NSHTTPURLResponse* response,
                                           const TTURLResponseData& data);
  void dispatchLoaded(Date timestamp);
  void dispatchError(const Error& error);
  void dispatchAuthenticationChallenge(const NSURLAuthenticationChallenge& challenge);

  void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response) override;
  void connectionDidReceiveData(NSURLConnection&, const Data& data) override;
  void connectionDidFinishLoading(NSURLConnection&) override;
  void connectionDidFailWithError(NSURLConnection&, const Error& error) override;
  void connectionDidReceiveAuthenticationChallenge(
      NSURLConnection&, const NSURLAuthenticationChallenge& challenge) override;

 private:
  void connect(const NSURL& url);
  void answerDataURL();
  void stopConnection();

  std::string urlPath_;
  TTURLRequestQueue* queue_;
  std::string cacheKey_;
  std::int32_t cachePolicy_;
  TimeInterval cacheExpirationAge_;
  std::vector<std::shared_ptr<TTURLRequest>> requests_;
  int retriesLeft_ = 2;
  std::shared_ptr<NSURLConnection> connection_;
  std::optional<NSHTTPURLResponse> response_;
  Data responseData_;
  std::shared_ptr<NSTimer> dataTimer_;
};

}  // namespace lumra
