/*
 * Shows one thumbnail as a touchable control. It keeps one TTButtonContent per state key, made on
 * first use and given this view. setImage hands a URL to a content, which loads the picture.
 * drawRect asks the current state's style to draw in the bounds, and the style calls back through
 * imageForLayerWithStyle for the picture. Lookups for the current state fall back to the normal
 * state's content, so a view with only a normal URL shows the same picture when highlighted or
 * selected.
 */
#include "photoviewer/TTThumbView.h"

#include "photoviewer/TTButtonContent.h"
#include "photoviewer/TTImageStyle.h"
#include "platform/UIKit/UIColor.h"

namespace lumra {

TTThumbView::TTThumbView(CGRect frame) : UIControl(frame) {
  setBackgroundColor(UIColor::colorWithWhite(0.95, 1));
  clipsToBounds = true;
  setStylesWithSelector("thumbView");
  contentMode = 3;
}

// Each content was built with this view, so it is detached and its load stopped before the view
// goes away.
TTThumbView::~TTThumbView() {
  for (auto& [key, content] : content_) {
    content->stopLoading();
    content->setButton(nullptr);
  }
}

// Only the first matching bit counts. For example, highlighted | selected gives "highlighted", and
// a state of 0 gives "normal".
std::string TTThumbView::keyForState(unsigned state) {
  if (state & UIControlStateHighlighted) return "highlighted";
  if (state & UIControlStateSelected) return "selected";
  if (state & UIControlStateDisabled) return "disabled";
  return "normal";
}

void TTThumbView::setStylesWithSelector(const std::string& /*selector*/) {
  // The selector is ignored: each of the four states gets a fresh style whose delegate is this
  // view.
  for (unsigned state : {UIControlStateNormal, UIControlStateHighlighted, UIControlStateSelected,
                         UIControlStateDisabled}) {
    setStyle(TTImageStyle::styleWithImageURL("", nullptr, 2, CGSize{}, this), state);
  }
}

// operator[] inserts an empty slot for a new key, which is filled at once. Map nodes stay put, so
// the returned reference lasts as long as the view.
TTButtonContent& TTThumbView::contentForState(unsigned state) {
  auto& content = content_[keyForState(state)];
  if (!content) content = std::make_unique<TTButtonContent>(this);
  return *content;
}

// Selected is tested before highlighted here, which is the reverse of keyForState. Any disabled
// state that is neither selected nor highlighted uses the "disabled" content.
TTButtonContent& TTThumbView::contentForCurrentState() {
  if (selected) return contentForState(UIControlStateSelected);
  if (highlighted) return contentForState(UIControlStateHighlighted);
  if (enabled) return contentForState(UIControlStateNormal);
  return contentForState(UIControlStateDisabled);
}

std::shared_ptr<UIImage> TTThumbView::imageForCurrentState() {
  if (auto image = contentForCurrentState().image) return image;
  return contentForState(UIControlStateNormal).image;
}

std::shared_ptr<TTImageStyle> TTThumbView::styleForCurrentState() {
  if (auto style = contentForCurrentState().style) return style;
  return contentForState(UIControlStateNormal).style;
}

std::string TTThumbView::imageForState(unsigned state) { return contentForState(state).imageURL(); }

std::shared_ptr<TTImageStyle> TTThumbView::styleForState(unsigned state) {
  return contentForState(state).style;
}

// The content gets the delegate before the URL is set, so the load it starts already sees that
// delegate. setNeedsDisplay then redraws with whatever the content holds.
void TTThumbView::setImage(const std::string& url, unsigned state) {
  TTButtonContent& content = contentForState(state);
  content.delegate = imageDelegate;
  content.setImageURL(url);
  setNeedsDisplay();
}

void TTThumbView::setStyle(std::shared_ptr<TTImageStyle> style, unsigned state) {
  contentForState(state).style = std::move(style);
  setNeedsDisplay();
}

// Only the current state's content is touched. A content that already holds a picture is not
// reloaded on resume.
void TTThumbView::suspendLoadingImages(bool suspended) {
  TTButtonContent& content = contentForCurrentState();
  if (suspended) {
    content.stopLoading();
  } else if (!content.image) {
    content.reload();
  }
}

void TTThumbView::drawRect(CGRect /*rect*/) {
  // Without a style nothing is drawn, and only the background shows.
  if (auto style = styleForCurrentState()) style->drawInFrame(bounds(), 0);
}

std::optional<std::shared_ptr<UIImage>> TTThumbView::imageForLayerWithStyle(TTImageStyle&) {
  // This always returns a value, even when it holds a null image, so the style counts the question
  // as answered.
  return imageForCurrentState();
}

}  // namespace lumra
