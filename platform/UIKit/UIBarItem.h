#pragma once

#include <memory>
#include <string>

namespace lumra {

class UIImage;

// What bar items share: a title, an image, a tag and an enabled flag.
class UIBarItem {
 public:
  virtual ~UIBarItem() = default;
  virtual const char* className() const { return "UIBarItem"; }

  std::string title;
  std::shared_ptr<UIImage> image;
  long tag = 0;
  bool enabled = true;
};

}  // namespace lumra
