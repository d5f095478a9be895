#pragma once

#include <memory>

#include "browser/ImageScrollView.h"
#include "browser/ReaderViewController.h"

namespace lumra {

// A reader that shows one picture in a zooming view (nothing opens it: pictures open in the
// photo viewer). Once fetched, the picture's display copy, thumbnail and list icon are written
// beside it; a tap hides or shows the bars on a phone, and the picture keeps its place.
class ReaderImageViewController : public ReaderViewController {
 public:
  const char* className() const override { return "ReaderImageViewController"; }

  std::shared_ptr<ImageScrollView> imageScrollView;
  std::shared_ptr<UIImage> image;
  bool barHidden = false;

  void viewDidLoad() override;
  void downloadSuccess() override;
  bool updateFrame() override;

  void touchTapped();
  void hiddenBar();
  void showBar();

  // The share menu: "保存到相册" is this reader's own choice; the others are the base's.
  void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) override;
  // Saves the picture shown to the photo album once the file is here, and says how it went.
  void saveToPhotosAlbum();

 private:
  // Lays the picture out in the view's bounds, keeping its middle point and zoom.
  void refit();
};

}  // namespace lumra
