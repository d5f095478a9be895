#pragma once

#include <memory>
#include <optional>
#include <string>

#include "photoviewer/TTPhoto.h"

namespace lumra {

class File;

// The record behind a viewer page and a grid cell. Each address is a URL of the picture cache
// ("bundle://", "documents://", a network address) or a photo locator (see PhotoLocator.h).
class Photo : public TTPhoto {
 public:
  Photo(std::string URL, std::string smallURL, CGSize size, std::string caption = {});

  // The large address (versions 1 and 2), the small one (3) and the thumbnail's (4), which
  // starts as the small one.
  std::string URL;
  std::string smallURL;
  std::string thumbURL;

  std::optional<std::string> URLForVersion(int version) const override;
  TTPhotoSource* photoSource() const override { return photoSource_; }
  void setPhotoSource(TTPhotoSource* source) override { photoSource_ = source; }
  CGSize size() const override { return size_; }
  void setSize(CGSize size) override { size_ = size; }
  std::int32_t index() const override { return index_; }
  void setIndex(std::int32_t index) override { index_ = index; }
  const std::string& caption() const override { return caption_; }
  void setCaption(std::string caption) override { caption_ = std::move(caption); }

 private:
  TTPhotoSource* photoSource_ = nullptr;
  CGSize size_;
  std::string caption_;
  std::int32_t index_ = kTTPhotoIndexNotSet;
};

}  // namespace lumra
