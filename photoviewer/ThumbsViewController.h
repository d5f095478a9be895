#pragma once

#include <memory>
#include <vector>

#include "photoviewer/TTThumbsViewController.h"

namespace lumra {

class File;

// The grid of the picture favourites: one thumbnail per image file, in list order; a touched
// thumbnail opens the application's photo viewer there, paging through all of them. Main
// thread.
class ThumbsViewController : public TTThumbsViewController {
 public:
  ThumbsViewController() = default;
  const char* className() const override { return "ThumbsViewController"; }

  // The image favourites. The grid keeps its own list (the favourites screen may replace its
  // array at any time), and each viewer it opens copies it again.
  std::vector<std::shared_ptr<File>> fileListData;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void createPhotos() override;
  std::shared_ptr<TTPhotoViewController> createPhotoViewController() override;

 protected:
  void showPhotoViewController(const std::shared_ptr<TTPhotoViewController>& viewer) override;
};

}  // namespace lumra
