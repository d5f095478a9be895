#include "photoviewer/TTButtonContent.h"

#include <algorithm>
#include <cmath>

#include "core/LumraEngine.h"
#include "photoviewer/PhotoLocator.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLImageResponse.h"
#include "photoviewer/TTURLRequest.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIView.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

constexpr int kTTThumbnailApi = 36;

// Only a network address from the server is loaded; a local or inline one is refused.
bool ttContentIsWebAddress(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// The grid's thumbnail side in points, for a button not laid out yet.
constexpr CGFloat kTTThumbnailPoints = 75;

// The side in pixels of the square a thumbnail is drawn into on this screen.
std::size_t ttThumbnailPixels(const UIView* button) {
  const CGSize bounds = button ? button->bounds().size : CGSize{};
  const CGFloat points = bounds.width > 0 && bounds.height > 0
                             ? std::max(bounds.width, bounds.height)
                             : kTTThumbnailPoints;
  const UIScreen* screen = UIScreen::mainScreen();
  return static_cast<std::size_t>(std::ceil(points * (screen ? screen->scale() : 1)));
}

// The picture decoded no larger than a square of `side` pixels filled with it needs (its shorter
// side `side`), as a raster of the same size in points: a server's thumbnail of any size costs
// what it shows, kept and stored. The image itself when it is no larger; nullptr when its data
// is damaged.
std::shared_ptr<UIImage> ttImageAtDrawnSize(const std::shared_ptr<UIImage>& image,
                                            std::size_t side) {
  if (!image || !image->contents || side == 0) return image;
  const UIImageContents& contents = *image->contents;
  const std::size_t shorter = std::min(contents.pixelWidth(), contents.pixelHeight());
  if (shorter <= side) return image;
  const double ratio = static_cast<double>(side) / static_cast<double>(shorter);
  const CGSize pixels{std::ceil(static_cast<double>(contents.pixelWidth()) * ratio),
                      std::ceil(static_cast<double>(contents.pixelHeight()) * ratio)};
  UIGraphicsBeginImageContextWithOptions(pixels, false, 1);
  const bool drawn = contents.drawInRect(CGRectMake(0, 0, pixels.width, pixels.height));
  std::shared_ptr<const UIImageContents> raster = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  if (!drawn || !raster) return nullptr;
  const CGFloat scale = image->size.width > 0 ? pixels.width / image->size.width : 1;
  return UIImage::imageWithContents(UIImageContents::imageWithCGImage(raster->CGImage(), scale),
                                    image->name);
}

}  // namespace

TTButtonContent::TTButtonContent(UIView* button) : button_(button) {}

TTButtonContent::~TTButtonContent() { stopLoading(); }

void TTButtonContent::redraw() {
  if (button_) button_->setNeedsDisplay();
}

bool TTButtonContent::isLoading() const { return request_ != nullptr || engine_ != nullptr; }

void TTButtonContent::setImageURL(const std::string& url) {
  if (image && url == imageURL_) return;
  stopLoading();
  imageURL_ = url;
  if (!imageURL_.empty()) {
    reload();
  } else {
    image.reset();
    redraw();
  }
}

void TTButtonContent::reload() {
  if (request_ || imageURL_.empty()) return;
  if (auto cached = TTURLCache::sharedCache()->imageForURL(imageURL_)) {
    image = ttImageAtDrawnSize(cached, ttThumbnailPixels(button_));
    redraw();
    // A thumbnail file larger than it is drawn (an earlier version stored what the server sent)
    // is stored again at the drawn size.
    if (image && image != cached && !thumbCachePath.empty() &&
        DocumentsURLForPath(thumbCachePath) == imageURL_) {
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                     [picture = image, path = thumbCachePath] { saveThumb(picture, path, true); });
    }
    return;
  }
  if (auto locator = PhotoLocator::fromText(imageURL_)) {
    thumbCachePath = locator->large ? std::string() : locator->path;
    if (!thumbCachePath.empty() &&
        NSFileManager::defaultManager().fileExistsAtPath(thumbCachePath)) {
      if (auto local = DocumentsURLForPath(thumbCachePath)) {
        imageURL_ = *local;
        reload();
        return;
      }
    }
    engine_ = std::make_unique<LumraEngine>();
    engine_->delegate = this;
    LumraEngine::Params params{{"fid", std::to_string(locator->fid)}, {"size", "100"}};
    if (locator->share) params["share"] = *locator->share;
    engine_->loadRequestWithApiNameParamsUseCacheHttpMethod(kTTThumbnailApi, params, false, "GET");
    return;
  }
  auto request = TTURLRequest::requestWithURL(imageURL_, this);
  request->response = std::make_shared<TTURLImageResponse>();
  request->send();
}

void TTButtonContent::stopLoading() {
  if (engine_) {
    engine_->cancel();
    retireEngine();
  }
  if (auto request = std::move(request_)) request->cancel();
  // A request still waiting for its first callback holds this content as delegate.
  TTURLRequestQueue::mainQueue().cancelRequestsWithDelegate(this);
}

void TTButtonContent::requestDidStartLoad(TTURLRequest& request) {
  request_ = request.shared_from_this();
}

void TTButtonContent::requestDidFinishLoad(TTURLRequest& request) {
  auto response = std::dynamic_pointer_cast<TTURLImageResponse>(request.response);
  image = ttImageAtDrawnSize(response ? response->image() : nullptr, ttThumbnailPixels(button_));
  redraw();
  request_.reset();
  if (image && !thumbCachePath.empty()) {
    auto picture = image;
    auto path = thumbCachePath;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [picture, path] { saveThumb(picture, path); });
  }
}

void TTButtonContent::requestDidFailLoadWithError(TTURLRequest&, const Error&) { request_.reset(); }

void TTButtonContent::requestDidCancelLoad(TTURLRequest&) { request_.reset(); }

bool TTButtonContent::engineAuthorizeExpired(LumraEngine& engine) {
  engine.logIn();
  return true;
}

void TTButtonContent::retireEngine() {
  if (!engine_) return;
  engine_->delegate = nullptr;
  // The engine is inside one of its own calls: it goes on a later turn.
  dispatch_async(dispatch_get_main_queue(),
                 [held = std::shared_ptr<LumraEngine>(std::move(engine_))] {});
}

void TTButtonContent::engineDidLogIn(LumraEngine&) {
  retireEngine();
  reload();
}

void TTButtonContent::engineRequestDidFailWithError(LumraEngine&, const Error&) { retireEngine(); }

void TTButtonContent::engineRequestDidSucceedWithResult(LumraEngine&, const Value& result) {
  retireEngine();
  const std::string* address = result.isDictionary() ? result["data"].string() : nullptr;
  if (address && !address->empty() && ttContentIsWebAddress(*address)) setImageURL(*address);
}

void TTButtonContent::saveThumb(std::shared_ptr<UIImage> picture, std::string path, bool replace) {
  if (!picture || !picture->contents || path.empty()) return;
  if (!replace && NSFileManager::defaultManager().fileExistsAtPath(path)) return;
  if (auto png = UIImagePNGRepresentation(*picture->contents)) DataWriteToFile(*png, path, true);
}

}  // namespace lumra
