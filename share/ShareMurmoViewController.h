#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "platform/CoreLocation/CLLocationManager.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableViewController.h"
#include "platform/UIKit/UITextView.h"
#include "share/ShareProgressPanels.h"

namespace lumra {

class File;

// The microblog status composer: one text view holding a status about the shared file, a
// counter of the characters left of kMaxLength, a pin that attaches the device's location, and
// "分享", which posts the text with the link appended. Shown modally inside a navigation
// controller; a post that went through closes it after its success panel. Main thread only.
class ShareMurmoViewController : public UITableViewController,
                                 public ShareProgressPanels,
                                 public UITextViewDelegate,
                                 public CLLocationManagerDelegate,
                                 public LumraEngineDelegate {
 public:
  // The longest status the screen sends, in UTF-16 units; the link is not counted.
  static constexpr long kMaxLength = 80;
  static constexpr CGFloat kRowHeight = 150;
  // The text view's tag, by which the runner types into it.
  static constexpr long kMurmoContentTag = 20001;

  ShareMurmoViewController();
  ~ShareMurmoViewController() override;
  const char* className() const override { return "ShareMurmoViewController"; }

  // Set before the screen shows: the file shared and its link.
  std::shared_ptr<File> file;
  std::optional<std::string> shareURL;

  std::shared_ptr<UITextView> murmoContent;
  std::shared_ptr<UIButton> thumbtack;

  // The send button: refuses an empty or too long text with an alert, else posts.
  void sendMurmo();
  // The pin: starts looking for the location, or drops the one attached.
  void fatchLocation();
  // Closes the composer.
  void back() override;

  // The status as first written, for a file of that name.
  static std::string defaultStatus(const std::string& fileName);
  // Whether a location is attached now.
  bool locationFlag() const { return locationFlag_; }
  // The characters-left label.
  const std::shared_ptr<UILabel>& numberLabel() const { return numberLabel_; }

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  // Table: one row holding the text view, the pin and the counter.
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return kRowHeight;
  }

  // UITextViewDelegate
  void textViewDidChange(UITextView& view) override;

  // CLLocationManagerDelegate
  void locationManagerDidUpdateToLocationFromLocation(
      CLLocationManager&, const CLLocation& newLocation,
      const std::optional<CLLocation>& oldLocation) override;
  void locationManagerDidFailWithError(CLLocationManager&, const Error&) override;

  // LumraEngineDelegate
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

 protected:
  UIView* panelHost() override;

 private:
  // Shows the characters left and lets the send button follow the length.
  void updateCount();
  void setStatusText();

  std::shared_ptr<UILabel> numberLabel_;
  std::unique_ptr<CLLocationManager> locationManager_;
  bool locationFlag_ = false;
  // Zero means none: a position on the equator or the prime meridian is not sent.
  float lat_ = 0;
  float long_ = 0;
  std::unique_ptr<LumraEngine> sendMurmoEngine_;
};

}  // namespace lumra
