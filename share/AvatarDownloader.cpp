/*
 * Fetches one avatar over http or https with an NSURLConnection whose delegate is this object,
 * gathers the body in picDatas, and decodes it when the load finishes, reporting with the row's
 * indexPath. A text/html response is taken as a sign-in page: the load stops and the engine logs
 * in again, unless the current authorize exchange already carries a report action ID. Starting a
 * new load cancels the one in flight.
 */
#include "share/AvatarDownloader.h"

#include <cctype>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {
namespace {

// Many rows see the same sign-in page at once: one sign-in serves them all.
void signInAgainUnlessRunning() {
  std::unique_ptr<LumraEngine>& engine = AppDelegate::sharedAppDelegate().globalEngine;
  // Without a global engine nothing is signed in.
  if (!engine) return;
  const auto& exchange = engine->authorize();
  // A non-empty report action ID on the current exchange counts as a sign-in already running, so
  // many rows share one.
  if (exchange && !exchange->reportActionID().empty()) return;
  engine->logIn();
}

}  // namespace

AvatarDownloader::~AvatarDownloader() {
  if (connection) connection->cancel();
}

void AvatarDownloader::downLoadPic(const std::string& url) {
  std::optional<NSURL> parsed = NSURL::URLWithString(url);
  // An address that does not parse or has no scheme gives "", which fails the check below.
  std::string scheme = parsed && parsed->scheme() ? *parsed->scheme() : "";
  scheme = ASCIILowercase(scheme);
  // The address comes from the service: never let it reach a file or another scheme.
  if (scheme != "http" && scheme != "https") {
    // Reported synchronously, from inside downLoadPic.
    if (delegate) delegate->updateImageFailedAtIndexPath(indexPath);
    return;
  }
  // The old load is cancelled and its bytes dropped, so bytes of two pictures never mix.
  if (connection) connection->cancel();
  picDatas.clear();
  connection = NSURLConnection::initWithRequest(NSURLRequest(*parsed), this);
}

void AvatarDownloader::cancelDownload() {
  // The delegate is cleared before cancelling, so nothing more is reported to it.
  delegate = nullptr;
  if (connection) connection->cancel();
  connection.reset();
}

void AvatarDownloader::connectionDidReceiveResponse(NSURLConnection&,
                                                    const NSHTTPURLResponse& response) {
  // Each response restarts the body, so only bytes after the last response are decoded.
  picDatas.clear();
  if (response.MIMEType() == "text/html") {
    if (connection) connection->cancel();
    connection.reset();
    // On this path the delegate is told neither success nor failure.
    signInAgainUnlessRunning();
  }
}

void AvatarDownloader::connectionDidReceiveData(NSURLConnection&, const Data& data) {
  picDatas.insert(picDatas.end(), data.begin(), data.end());
}

void AvatarDownloader::connectionDidFinishLoading(NSURLConnection&) {
  connection.reset();
  std::shared_ptr<UIImage> image =
      UIImage::imageWithContents(UIImageContents::imageWithData(std::move(picDatas)));
  picDatas.clear();
  // An undecodable body gives no image, and the delegate then hears nothing.
  if (image && delegate) delegate->updateViewWithImage(image, indexPath);
}

void AvatarDownloader::connectionDidFailWithError(NSURLConnection&, const Error&) {
  connection.reset();
  if (delegate) delegate->updateImageFailedAtIndexPath(indexPath);
}

}  // namespace lumra
