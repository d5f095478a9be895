/*
 * Fetches one file's thumbnail over NSURLConnection, building the body up in activeDownload, then
 * turns it into the file's list icon through Static::createIconWithThumb and tells the delegate.
 * activeDownload also marks a running load. endLoad clears it together with the connection, so
 * every callback after a refused status, an oversized body, a failure or a cancel finds nothing
 * and returns.
 */
#include "browser/IconDownloader.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/File.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {

namespace {

bool iconAddressAllowed(const NSURL& url) {
  // The scheme is compared lower-cased, so "HTTPS" passes. A URL without a scheme compares as
  // empty and is refused.
  std::string scheme = url.scheme().value_or("");
  scheme = ASCIILowercase(scheme);
  return scheme == "http" || scheme == "https";
}

}  // namespace

IconDownloader::~IconDownloader() { cancelDownload(); }

void IconDownloader::startDownload() {
  if (!file || !file->thumbnailURLString) return;
  std::optional<NSURL> url = NSURL::URLWithString(*file->thumbnailURLString);
  if (!url || !iconAddressAllowed(*url)) return;
  // The empty buffer is set before the connection starts because the data and finish callbacks act
  // only while it exists.
  activeDownload = Data();
  imageConnection = NSURLConnection::initWithRequest(NSURLRequest(*url), this, true);
}

void IconDownloader::cancelDownload() {
  delegate = nullptr;
  if (imageConnection) imageConnection->cancel();
  endLoad();
}

void IconDownloader::endLoad() {
  imageConnection.reset();
  activeDownload.reset();
}

void IconDownloader::connectionDidReceiveResponse(NSURLConnection& connection,
                                                  const NSHTTPURLResponse& response) {
  // An error page is no thumbnail.
  if (response.statusCode < 200 || response.statusCode > 299) {
    connection.cancel();
    endLoad();
  }
}

void IconDownloader::connectionDidReceiveData(NSURLConnection& connection, const Data& data) {
  if (!activeDownload) return;
  // The check comes before appending, so the buffer never grows past kMaxBytes. With 10 bytes
  // short of the limit held, a 20-byte chunk ends the load.
  if (activeDownload->size() + data.size() > kMaxBytes) {
    connection.cancel();
    endLoad();
    return;
  }
  activeDownload->insert(activeDownload->end(), data.begin(), data.end());
}

void IconDownloader::connectionDidFailWithError(NSURLConnection&, const Error&) { endLoad(); }

void IconDownloader::connectionDidFinishLoading(NSURLConnection&) {
  if (!activeDownload) return;
  std::shared_ptr<const UIImageContents> image = UIImageContents::imageWithData(*activeDownload);
  // The buffer and connection are released before the image is checked, so a bad image still ends
  // the load.
  endLoad();
  if (!image || !image->CGImage() || !file) return;
  // The delegate hears only of an icon that was actually written.
  if (!Static::createIconWithThumb(image, file->cachedFile())) return;
  if (delegate) delegate->appImageDidLoad(*this);
}

}  // namespace lumra
