#include "photoviewer/TTButtonContent.h"

#include "core/LumraEngine.h"
#include "photoviewer/PhotoLocator.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLImageResponse.h"
#include "photoviewer/TTURLRequest.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIView.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

constexpr int kTTThumbnailApi = 36;

// Only a network address from the server is loaded; a local or inline one is refused.
bool ttContentIsWebAddress(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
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
    image = cached;
    redraw();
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
  image = response ? response->image() : nullptr;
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

void TTButtonContent::saveThumb(std::shared_ptr<UIImage> picture, std::string path) {
  if (!picture || !picture->contents || path.empty()) return;
  if (NSFileManager::defaultManager().fileExistsAtPath(path)) return;
  if (auto png = UIImagePNGRepresentation(*picture->contents)) DataWriteToFile(*png, path, true);
}

}  // namespace lumra
