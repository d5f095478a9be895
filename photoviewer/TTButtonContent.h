#pragma once

#include <memory>
#include <string>

#include "core/LumraEngineDelegate.h"
#include "photoviewer/TTURLRequestDelegate.h"

namespace lumra {

class LumraEngine;
class TTImageStyle;
class TTURLRequest;
class UIImage;
class UIView;

// The content of one state of a thumbnail button: resolves its address (a small photo locator,
// a "documents://" address or a network address) to a picture, asking the disk service for a
// thumbnail address (API 36) when no thumbnail file is cached, and keeps downloaded thumbnails
// in the per-user cache. Failures are silent. Main thread.
class TTButtonContent : public TTURLRequestDelegate, public LumraEngineDelegate {
 public:
  // `button` is redrawn when the picture changes; not owned, it clears itself (setButton) before
  // it goes.
  explicit TTButtonContent(UIView* button);
  ~TTButtonContent() override;
  TTButtonContent(const TTButtonContent&) = delete;
  TTButtonContent& operator=(const TTButtonContent&) = delete;

  void setButton(UIView* button) { button_ = button; }
  const std::string& imageURL() const { return imageURL_; }
  // The same address while a picture is shown changes nothing; another one stops the load and
  // loads it (an empty one clears the picture).
  void setImageURL(const std::string& url);
  // Memory cache; a locator's thumbnail file, else API 36; else a picture request.
  void reload();
  void stopLoading();
  bool isLoading() const;

  std::shared_ptr<UIImage> image;
  std::shared_ptr<TTImageStyle> style;
  // Kept for the button; the content tells it nothing.
  const void* delegate = nullptr;
  std::string thumbCachePath;

  // Writes image as PNG to path, atomically, unless a file is there (or in its place, with
  // replace). The caller captures both on the main thread, so a reused cell cannot pair another
  // picture with the path. The picture shown is kept at the size it is drawn, and so is the file.
  static void saveThumb(std::shared_ptr<UIImage> image, std::string path, bool replace = false);

  void requestDidStartLoad(TTURLRequest& request) override;
  void requestDidFinishLoad(TTURLRequest& request) override;
  void requestDidFailLoadWithError(TTURLRequest& request, const Error& error) override;
  void requestDidCancelLoad(TTURLRequest& request) override;

  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;

 private:
  void redraw();
  void retireEngine();

  UIView* button_;
  std::string imageURL_;
  std::unique_ptr<LumraEngine> engine_;
  std::shared_ptr<TTURLRequest> request_;
};

}  // namespace lumra
