#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumra {

class UIBarButtonItem;

// What a viewer screen shown in the tablet's detail pane answers besides being a controller:
// its three toolbar items and the name of the file it shows. Viewers mix this into their
// controller class.
class DetailPaneViewer {
 public:
  virtual ~DetailPaneViewer() = default;
  virtual std::shared_ptr<UIBarButtonItem> actionItem() = 0;
  virtual std::shared_ptr<UIBarButtonItem> favoritesItem() = 0;
  virtual std::shared_ptr<UIBarButtonItem> shareItem() = 0;
  // The fileName of the file shown; it titles the pane.
  virtual std::optional<std::string> viewerFileName() const = 0;
  // Lays the viewer out again after the pane placed its view; false when the viewer does not
  // answer it.
  virtual bool updateFrame() { return false; }
  // When the viewer is the file reader showing a file: that file's SHA-1, whose cache folder
  // clearing the cache keeps. Nothing for other viewers.
  virtual std::optional<std::string> readerFileSHA1() const { return std::nullopt; }
};

}  // namespace lumra
