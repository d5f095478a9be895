#include "app/Runner.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <vector>

#include "analytics/MobClickInternal.h"
#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/Static.h"
#include "devservice/DiskService.h"
#include "devservice/ScriptedEndpoints.h"
#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIProgressView.h"
#include "platform/UIKit/UISearchBar.h"
#include "platform/UIKit/UISlider.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UITextView.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWebView.h"
#include "platform/UIKit/UIWindow.h"
#include "upload/UploadManager.h"

namespace lumra {

namespace {

using Kind = RunnerScript::Kind;

// A loop that keeps finding work (a timer of no interval) must not hold a step forever.
constexpr int kMostSettlePasses = 1000;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Seconds(TimeInterval seconds) {
  std::ostringstream text;
  text << seconds << " s";
  return text.str();
}

// The first texts a list shows, to name it in messages.
void ListTexts(const UIView& view, std::vector<std::string>& texts) {
  if (view.hidden || texts.size() >= 2) return;
  for (const std::string& text : view.visibleTexts()) {
    if (texts.size() < 2) texts.push_back(Quoted(text));
  }
  for (const auto& child : view.subviews()) ListTexts(*child, texts);
}

std::string Describe(const UITableView& list) {
  std::vector<std::string> texts;
  ListTexts(list, texts);
  std::string text = "the list";
  for (std::size_t i = 0; i < texts.size(); ++i) text += (i ? " " : " showing ") + texts[i];
  return text;
}

// Whether `point` lies on the screen: the key window's, turned with the device.
bool OnTheScreen(CGPoint point) {
  std::shared_ptr<UIWindow> window = UIWindow::keyWindow();
  return window && CGRectContainsPoint(window->frame(), point);
}

std::string PointText(CGPoint point) {
  std::ostringstream text;
  text << "(" << point.x << "," << point.y << ")";
  return text.str();
}

// A finger reaches only the top modal layer: what lies under an alert, an action sheet or a
// presented screen takes no tap, typing or selection; nor what a popover's panel or a progress
// panel covers where the finger lands, nor what lies past the screen. A step's look-ups ask here,
// which keeps, for the step's message, the first reason its last try found a view out of reach.
class FingerReach {
 public:
  // Where a finger lands on `view`: on the bar's button that shows `text`, when it is a bar.
  bool reaches(const UIView* view, const std::string& text = "") {
    return view && reachesAt(*view, Driver::touchPoint(*view, text));
  }
  bool reachesItem(const UIView* bar, const UIBarButtonItem& item) {
    return bar && reachesAt(*bar, Driver::touchPoint(*bar, item));
  }
  // Whether a finger reaches the row `cell` of `table`: besides the layers, another list laid
  // over it (search results over the listing) takes the finger.
  bool reachesRow(const UIView* view, UITableViewCell& cell, UITableView& table) {
    if (!reaches(view)) return false;
    const CGRect bounds = cell.bounds();
    const CGPoint middle =
        cell.convertPointToView({CGRectGetMidX(bounds), CGRectGetMidY(bounds)}, nullptr);
    // A list drawn after the row (later in its layer's tree) that spans the row's middle.
    auto rootOf = [](const UIView* v) {
      while (v->superview()) v = v->superview();
      return v;
    };
    const UIView* root = rootOf(&cell);
    bool after = false;
    for (const std::shared_ptr<UIView>& shown : Driver::visibleViews()) {
      if (shown.get() == &cell) after = true;
      auto* list = dynamic_cast<UITableView*>(shown.get());
      if (!after || !list || list == &table || cell.isDescendantOfView(list) ||
          rootOf(list) != root) {
        continue;
      }
      if (CGRectContainsPoint(list->convertRectToView(list->bounds(), nullptr), middle)) {
        if (outOfReach_.empty()) outOfReach_ = "under " + Describe(*list);
        return false;
      }
    }
    return true;
  }
  // Whether the layer of `view` has no alert or action sheet over it: fingers that land on a
  // point of the screen reach nothing under those.
  bool reachesPoint(const UIView* view) {
    if (!view) return false;
    for (const Driver::Layer& layer : Driver::layers()) {
      if (layer.name != "alert" && layer.name != "action sheet") continue;
      outOfReach_ = "under " + Driver::describeLayer(layer);
    }
    return outOfReach_.empty();
  }
  // Why a step found nothing to act on: `missing`, or that what it found lies under a layer or
  // past the screen. A step that gave up at once did not wait.
  std::string failure(const std::string& missing, const std::string& waited) const {
    const std::string wait = gaveUp_ ? "" : waited;
    if (outOfReach_.empty()) return missing + wait;
    return missing + " that a finger reaches: it is " + outOfReach_ + wait;
  }
  // Runs the app until `action` succeeds or `timeout` seconds passed; but when a try finds its
  // target only past the screen, waiting brings it no nearer, and the step fails at once.
  bool retry(const std::function<bool()>& action, TimeInterval timeout) {
    bool done = false;
    Driver::runUntil(
        [&] {
          // The step's message tells what its last try found: a panel that has gone since an
          // earlier try is no reason any more.
          outOfReach_.clear();
          pastTheScreen_ = underALayer_ = false;
          done = action();
          gaveUp_ = !done && pastTheScreen_ && !underALayer_;
          return done || gaveUp_;
        },
        timeout);
    return done;
  }

 private:
  bool reachesAt(const UIView& view, CGPoint point) {
    if (!OnTheScreen(point)) {
      pastTheScreen_ = true;
      if (outOfReach_.empty()) outOfReach_ = "past the screen, at " + PointText(point);
      return false;
    }
    std::optional<Driver::Layer> over = Driver::modalLayerOver(view, point);
    if (over) {
      underALayer_ = true;
      if (outOfReach_.empty()) outOfReach_ = "under " + Driver::describeLayer(*over);
      return false;
    }
    if (const MBProgressHUD* panel = PanelOver(view, point)) {
      underALayer_ = true;
      if (outOfReach_.empty()) outOfReach_ = "under " + DescribePanel(*panel);
      return false;
    }
    return true;
  }

  // The progress panel that takes a finger landing at `point` of the screen on its way to `view`:
  // it covers what it shows over, so a finger reaches nothing under it.
  static const MBProgressHUD* PanelOver(const UIView& view, CGPoint point) {
    UIView* root = const_cast<UIView*>(&view);
    while (root->superview()) root = root->superview();
    const CGPoint inRoot{point.x - root->frame().origin.x, point.y - root->frame().origin.y};
    std::shared_ptr<UIView> hit = root->hitTest(root->convertPointFromView(inRoot, nullptr));
    for (UIView* up = hit.get(); up; up = up->superview()) {
      auto* panel = dynamic_cast<const MBProgressHUD*>(up);
      if (panel && !panel->isFinished() && !view.isDescendantOfView(up)) return panel;
    }
    return nullptr;
  }
  static std::string DescribePanel(const MBProgressHUD& panel) {
    const std::string title =
        panel.labelText().empty() ? panel.detailsLabelText() : panel.labelText();
    return title.empty() ? "the progress panel" : "the progress panel " + Quoted(title);
  }

  std::string outOfReach_;
  // What the last try found out of reach.
  bool pastTheScreen_ = false;
  bool underALayer_ = false;
  bool gaveUp_ = false;
};

std::shared_ptr<UITextField> FindField(const RunnerScript::Step& step, FingerReach& reach) {
  for (const auto& field : Driver::findViewsOfType<UITextField>()) {
    if ((step.fieldIsTag ? field->tag == step.number : field->placeholder == step.text) &&
        reach.reaches(field.get())) {
      return field;
    }
  }
  return nullptr;
}

// A text view is found by its tag only: it has no placeholder.
std::shared_ptr<UITextView> FindTextView(const RunnerScript::Step& step, FingerReach& reach) {
  if (!step.fieldIsTag) return nullptr;
  for (const auto& view : Driver::findViewsOfType<UITextView>()) {
    if (view->tag == step.number && reach.reaches(view.get())) return view;
  }
  return nullptr;
}

// The row cell and its table holding `view`; null when it is in no row.
std::pair<UITableViewCell*, UITableView*> RowOf(UIView* view) {
  UITableViewCell* cell = nullptr;
  for (UIView* up = view; up; up = up->superview()) {
    if (!cell) {
      cell = dynamic_cast<UITableViewCell*>(up);
    } else if (auto* table = dynamic_cast<UITableView*>(up)) {
      return {cell, table};
    }
  }
  return {nullptr, nullptr};
}

// The first view showing `text` inside a table row, that a finger reaches.
std::shared_ptr<UIView> RowShowing(const std::string& text, FingerReach& reach) {
  for (const auto& view : Driver::findViewsWithText(text)) {
    auto [cell, table] = RowOf(view.get());
    if (cell && table && reach.reachesRow(view.get(), *cell, *table)) return view;
  }
  return nullptr;
}

// The first view showing `text` that a finger reaches and that takes the tap.
bool TapTextShowing(const std::string& text, FingerReach& reach) {
  for (const auto& view : Driver::findViewsWithText(text)) {
    if (reach.reaches(view.get(), text) && Driver::tapTextInView(view, text)) return true;
  }
  return false;
}

// The user's delete of the row showing `text`, in the table that holds it.
bool DeleteRowShowing(const std::string& text, FingerReach& reach) {
  std::shared_ptr<UIView> view = RowShowing(text, reach);
  auto [cell, table] = RowOf(view.get());
  if (!cell || !table) return false;
  std::optional<NSIndexPath> path = table->indexPathForCell(cell);
  return path && table->isEditing() && table->commitEditingStyleAsUser(*path);
}

// Button `position` (from 1, as the dump numbers them) of the first toolbar on screen that has
// one.
std::shared_ptr<UIBarButtonItem> ToolbarButton(long position, FingerReach& reach) {
  for (const auto& toolbar : Driver::findViewsOfType<UIToolbar>()) {
    const std::vector<std::shared_ptr<UIBarButtonItem>> buttons = toolbar->buttons();
    if (position < 1 || position > static_cast<long>(buttons.size())) continue;
    const std::shared_ptr<UIBarButtonItem>& button =
        buttons[static_cast<std::size_t>(position - 1)];
    if (reach.reachesItem(toolbar.get(), *button)) return button;
  }
  return nullptr;
}

// Taps it.
bool TapToolbarButton(long position, FingerReach& reach) {
  std::shared_ptr<UIBarButtonItem> item = ToolbarButton(position, reach);
  return item && Driver::tapBarButtonItem(item);
}

// Taps the first view on screen that takes a tap and shows the bundle image `name`.
bool TapImageNamed(const std::string& name, FingerReach& reach) {
  for (const std::shared_ptr<UIView>& view : Driver::visibleViews()) {
    if (!reach.reaches(view.get())) continue;
    std::shared_ptr<UIImage> image;
    if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
      // A button drawn only by its background shows that image.
      image = button->currentImage();
      if (!image) image = button->backgroundImageForState(button->state());
    } else if (auto picture = std::dynamic_pointer_cast<UIImageView>(view)) {
      image = picture->image;
    }
    if (image && image->name == name && Driver::tap(view)) return true;
    // A button in a bar item is not among the bar's subviews: the item takes the tap.
    if (auto bar = std::dynamic_pointer_cast<UINavigationBar>(view); bar && bar->topItem()) {
      std::shared_ptr<UINavigationItem> top = bar->topItem();
      for (const auto& item : {top->leftBarButtonItem, top->rightBarButtonItem}) {
        auto button = item ? std::dynamic_pointer_cast<UIButton>(item->customView) : nullptr;
        if (button && button->currentImage() && button->currentImage()->name == name &&
            item->sendAction()) {
          return true;
        }
      }
    }
  }
  return false;
}

// A still tap in a page: the page's tap script (run once the page has loaded) turns it into a
// navigation to "lumra:touch:tapped", which the web view offers to its delegate.
bool TapPage(FingerReach& reach) {
  for (const std::shared_ptr<UIWebView>& page : Driver::findViewsOfType<UIWebView>()) {
    if (page->isLoading() || !reach.reaches(page.get())) continue;
    const std::vector<std::string>& scripts = page->evaluatedScripts();
    const bool reportsTaps = std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
      return s.find("lumra:touch:tapped") != std::string::npos;
    });
    if (!reportsTaps) continue;
    page->simulateNavigation(*NSURL::URLWithString("lumra:touch:tapped"),
                             UIWebViewNavigationTypeOther);
    return true;
  }
  return false;
}

// The first web view on screen follows a link to `url` as its page would; false when none shows.
bool FollowWebLink(const std::string& url, FingerReach& reach) {
  std::vector<std::shared_ptr<UIWebView>> pages = Driver::findViewsOfType<UIWebView>();
  std::optional<NSURL> link = NSURL::URLWithString(url);
  if (pages.empty() || !link || !reach.reaches(pages.front().get())) return false;
  pages.front()->simulateNavigation(*link, UIWebViewNavigationTypeLinkClicked);
  return true;
}

// Ends the load of the first web view on screen that is loading.
bool EndWebLoad(bool finish) {
  for (const std::shared_ptr<UIWebView>& page : Driver::findViewsOfType<UIWebView>()) {
    if (!page->isLoading()) continue;
    if (finish) {
      page->simulateFinishLoad();
    } else {
      page->simulateFailLoad(
          Error("NSURLErrorDomain", -1009,
                Value::Dictionary{{"NSLocalizedDescription",
                                   Value("The Internet connection appears to be offline.")}}));
    }
    return true;
  }
  return false;
}

// The n-th visible view (from 1) whose class name is `name`.
std::shared_ptr<UIView> NthViewOfClass(const std::string& name, long n, FingerReach& reach) {
  for (const auto& view : Driver::visibleViews()) {
    if (view->className() == name && --n == 0) return reach.reaches(view.get()) ? view : nullptr;
  }
  return nullptr;
}

// Whether a screen of the window is still appearing or going: the end of its transition (its
// viewDidAppear, and what the screen does then) is still to come.
bool InTransition(const UIViewController& controller) {
  const UIAppearanceState state = controller.appearanceState();
  if (state == UIAppearanceState::kAppearing || state == UIAppearanceState::kDisappearing) {
    return true;
  }
  for (const auto& child : controller.childViewControllers()) {
    if (InTransition(*child)) return true;
  }
  std::shared_ptr<UIViewController> presented = controller.presentedViewController();
  return presented && InTransition(*presented);
}

bool TransitionRunning() {
  std::shared_ptr<UIWindow> window = UIWindow::keyWindow();
  std::shared_ptr<UIViewController> root = window ? window->rootViewController() : nullptr;
  return root && InTransition(*root);
}

// A file's path as the runner records it, so that two spellings of one file compare equal.
std::string NormalPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

// The files in the sandbox's inbox now: what the app takes when it launches or comes back.
std::vector<std::string> InboxFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(Static::documentsPath() + "/Inbox", ec)) {
    if (entry.is_regular_file(ec)) files.push_back(NormalPath(entry.path().string()));
  }
  return files;
}

// Why the app refuses `url` when the runner can tell: a file it already took (`taken` holds the
// inbox files it was handed), no such file, or one outside the sandbox's inbox.
std::string RefusalReason(const std::optional<NSURL>& url, const std::set<std::string>& taken) {
  if (!url) return "neither a URL nor an absolute path";
  if (!url->scheme()) {
    return "a relative path names no file: give the file's absolute path, or its file:// URL";
  }
  if (!url->isFileURL() || AppDelegate::isInboxFile(*url)) return "";
  std::error_code ec;
  const std::string path = url->path().value_or("");
  if (!std::filesystem::exists(path, ec)) {
    // Taking a file moves it out of the inbox into the uploads.
    if (taken.count(NormalPath(path))) return "the app already took this file from its inbox";
    return "no such file";
  }
  // The sandbox's own path differs from run to run: the inbox goes by its place in it.
  return "the app takes only files in its inbox, Documents/Inbox in the sandbox (hand-over "
         "writes one there)";
}

// For a step that found nothing showing `text`: a text on screen that differs from it only in
// spaces ("登 录" for "登录"), which a person reads as the same.
std::string SpacingHint(const std::string& text) {
  auto squeezed = [](std::string spelled) {
    std::erase(spelled, ' ');
    return spelled;
  };
  const std::string wanted = squeezed(text);
  for (const auto& view : Driver::visibleViews()) {
    for (const std::string& shown : view->visibleTexts()) {
      if (shown != text && squeezed(shown) == wanted) {
        return "; the screen shows " + Quoted(shown) + ", which differs only in spaces";
      }
    }
  }
  return "";
}

// Whether nothing on screen shows that it loads: no progress bar, no spinning indicator.
bool NothingLoading() {
  for (const auto& view : Driver::visibleViews()) {
    if (dynamic_cast<UIProgressView*>(view.get())) return false;
    const auto* spinner = dynamic_cast<UIActivityIndicatorView*>(view.get());
    if (spinner && spinner->isAnimating()) return false;
  }
  return true;
}

bool AlertShows() {
  for (const auto& layer : Driver::layers()) {
    if (layer.name == "alert" || layer.name == "action sheet") return true;
  }
  return false;
}

// Waits for the one answer of its engine's call.
struct ListingCall : LumraEngineDelegate {
  void engineNotAuthorized(LumraEngine&) override {
    error = "nobody is signed in";
    done = true;
  }
  void engineRequestDidFailWithError(LumraEngine&, const Error& e) override {
    error = "the listing failed: " + e.localizedDescription();
    done = true;
  }
  void engineRequestDidSucceedWithResult(LumraEngine&, const Value& r) override {
    result = r;
    done = true;
  }

  bool done = false;
  std::string error;
  Value result;
};

// The contacts steps act on the device's own address book, as the phone's contacts app would.
bool PlayContacts(const RunnerScript::Step& step, std::ostream& out, std::string* failure) {
  ABAddressBookRef book = ABAddressBookCreate();
  if (step.text == "print") {
    std::vector<ABRecordRef> people = ABAddressBookCopyArrayOfAllPeople(book);
    out << "contacts: " << people.size() << "\n";
    for (const ABRecordRef& person : people) {
      std::string line;
      for (ABPropertyID property : {kABPersonFirstNameProperty, kABPersonLastNameProperty,
                                    kABPersonOrganizationProperty, kABPersonNoteProperty}) {
        if (auto value = ABRecordCopyValue(person, property)) {
          line += (line.empty() ? "" : " ") + value->stringValue();
        }
      }
      for (ABPropertyID property : {kABPersonPhoneProperty, kABPersonEmailProperty}) {
        if (auto list = ABRecordCopyMultiValue(person, property)) {
          for (const auto& entry : list->entries) line += ", " + entry.value.stringValue();
        }
      }
      out << "  " << line << "\n";
    }
    out.flush();
    return true;
  }
  if (step.text == "clear") {
    for (const ABRecordRef& person : ABAddressBookCopyArrayOfAllPeople(book)) {
      ABAddressBookRemoveRecord(book, person);
    }
  } else {
    static const std::pair<const char*, ABPropertyID> kTexts[] = {
        {"firstName", kABPersonFirstNameProperty},       {"lastName", kABPersonLastNameProperty},
        {"middleName", kABPersonMiddleNameProperty},     {"nickname", kABPersonNicknameProperty},
        {"organization", kABPersonOrganizationProperty}, {"jobTitle", kABPersonJobTitleProperty},
        {"department", kABPersonDepartmentProperty},     {"note", kABPersonNoteProperty}};
    ABRecordRef person = ABPersonCreate();
    for (const auto& entry : step.payload) {
      const std::string& key = entry.key;
      const Value& value = entry.value;
      if (!value.isString()) {
        *failure = "the contact's " + Quoted(key) + " is not a text";
        return false;
      }
      auto text = std::find_if(std::begin(kTexts), std::end(kTexts),
                               [&](const auto& t) { return key == t.first; });
      if (text != std::end(kTexts)) {
        ABRecordSetValue(person, text->second, value);
      } else if (key == "phone" || key == "email") {
        ABMultiValue list;
        list.add(value, key == "phone" ? kABPersonPhoneMobileLabel : kABHomeLabel);
        ABRecordSetMultiValue(
            person, key == "phone" ? kABPersonPhoneProperty : kABPersonEmailProperty, list);
      } else {
        *failure = "a contact has no " + Quoted(key);
        return false;
      }
    }
    ABAddressBookAddRecord(book, person);
  }
  if (!ABAddressBookSave(book)) {
    *failure = "the address book was not saved";
    return false;
  }
  return true;
}

}  // namespace

Runner::Runner(std::ostream& out, std::ostream& err, TimeInterval timeout)
    : out_(out), err_(err), timeout_(timeout) {}

void Runner::settle() {
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  for (int pass = 0; pass < kMostSettlePasses; ++pass) {
    if (loop->runModeWithRealTimeout(NSDefaultRunLoopMode, 0) !=
        NSRunLoop::RunResult::kHandledSource) {
      return;
    }
  }
}

bool Runner::retry(const std::function<bool()>& action) const {
  return Driver::runUntil(action, timeout_);
}

bool Runner::run(const std::vector<RunnerScript::Step>& steps, const std::string& scriptName) {
  const std::string device = UIDeviceIsPad() ? "tablet" : "phone";
  for (const RunnerScript::Step& step : steps) {
    if (!step.device.empty() && step.device != device) continue;
    std::string failure;
    if (!play(step, &failure)) {
      err_ << scriptName << ":" << step.line << ": " << step.source << "\n  failed: " << failure
           << "\n";
      return false;
    }
    settle();
  }
  return true;
}

bool Runner::play(const RunnerScript::Step& step, std::string* failure) {
  const std::string waited = " (waited " + Seconds(timeout_) + ")";
  FingerReach reach;
  // Every wait of a step ends early once what it aims at stands only past the screen.
  auto retry = [&](const std::function<bool()>& action) { return reach.retry(action, timeout_); };
  switch (step.kind) {
    case Kind::Launch: {
      noteInboxFiles();
      Value::Dictionary options;
      if (!step.payload.empty())
        options.set(UIApplicationLaunchOptionsRemoteNotificationKey, Value(step.payload));
      if (!Driver::launch(options)) {
        *failure = "the application did not finish launching";
        return false;
      }
      settle();
      Driver::activate();
      return true;
    }
    case Kind::Tap:
      if (retry([&] { return TapTextShowing(step.text, reach); })) return true;
      *failure =
          reach.failure("nothing on screen that takes a tap shows " + Quoted(step.text), waited) +
          SpacingHint(step.text);
      return false;
    case Kind::TapNth:
      if (retry([&] { return Driver::tap(NthViewOfClass(step.text, step.number, reach)); })) {
        return true;
      }
      *failure = reach.failure("no view of class " + Quoted(step.text) + " number " +
                                   std::to_string(step.number) + " on screen takes a tap",
                               waited);
      return false;
    case Kind::TapTag:
      if (retry([&] {
            std::shared_ptr<UIView> view = Driver::findViewWithTag(step.number);
            return reach.reaches(view.get()) && Driver::tap(view);
          })) {
        return true;
      }
      *failure = reach.failure(
          "nothing on screen that takes a tap has tag " + std::to_string(step.number), waited);
      return false;
    case Kind::Type:
      if (retry([&] {
            if (std::shared_ptr<UITextField> field = FindField(step, reach)) {
              return Driver::type(field, step.input);
            }
            return Driver::type(FindTextView(step, reach), step.input);
          })) {
        return true;
      }
      *failure =
          reach.failure("no text field on screen that takes text is " + Quoted(step.text), waited);
      return false;
    case Kind::Return:
      if (retry([&] {
            std::shared_ptr<UITextField> field = FindField(step, reach);
            return field && (field->isFirstResponder() || Driver::tap(field)) &&
                   Driver::pressReturn(field);
          })) {
        return true;
      }
      *failure = reach.failure("no text field on screen that takes return is " + Quoted(step.text),
                               waited);
      return false;
    case Kind::Select:
      if (retry([&] { return Driver::tap(RowShowing(step.text, reach)); })) return true;
      *failure = reach.failure("no table row on screen shows " + Quoted(step.text), waited) +
                 SpacingHint(step.text);
      return false;
    case Kind::Alert:
      if (retry([&] { return Driver::pressAlertButton(step.text); })) return true;
      *failure = "no alert or action sheet on screen has a button " + Quoted(step.text) + waited +
                 SpacingHint(step.text);
      return false;
    case Kind::Tab:
      if (retry([&] {
            std::shared_ptr<UITabBar> tabs = Driver::findViewOfType<UITabBar>();
            return reach.reaches(tabs.get()) &&
                   Driver::switchTab(static_cast<std::size_t>(step.number));
          })) {
        return true;
      }
      *failure =
          reach.failure("no tab bar on screen has a tab " + std::to_string(step.number), waited);
      // A phone's script on a tablet: the tabs wait in the panel that "操作" opens.
      if (UIDeviceIsPad() && !Driver::findViewOfType<UITabBar>()) {
        *failure += "; on a tablet the tabs are in the panel that 操作 opens: tap 操作 first";
      }
      return false;
    case Kind::OpenURL: {
      std::optional<NSURL> url = RunnerScript::urlToOpen(step.text);
      noteInboxFiles();
      bool taken = url && Driver::openURL(*url);
      out_ << "open-url " << step.text << ": " << (taken ? "taken" : "refused");
      if (std::string reason = taken ? "" : RefusalReason(url, inboxFilesSeen_); !reason.empty()) {
        out_ << " (" << reason << ")";
      }
      out_ << "\n";
      return true;
    }
    case Kind::Notify:
      if (Driver::deliverRemoteNotification(step.payload)) return true;
      *failure = "the application has no delegate";
      return false;
    case Kind::Activate:
      noteInboxFiles();
      if (Driver::activate()) return true;
      *failure = "the application has no delegate";
      return false;
    case Kind::Background:
      if (Driver::enterBackground()) return true;
      *failure = "the application has no delegate";
      return false;
    case Kind::WaitSeconds:
      Driver::runUntil([] { return false; }, step.seconds);
      return true;
    case Kind::WaitFor:
      if (retry([&] { return Driver::findViewWithText(step.text) != nullptr; })) return true;
      *failure = "nothing on screen shows " + Quoted(step.text) + waited + SpacingHint(step.text);
      return false;
    case Kind::WaitGone:
      // The screen that follows must have appeared too: what it does then (rebuilding its tabs,
      // say) would otherwise undo the next step behind the script's back.
      if (retry([&] {
            return Driver::findViewWithText(step.text) == nullptr && !TransitionRunning();
          })) {
        return true;
      }
      *failure = Driver::findViewWithText(step.text)
                     ? "the screen still shows " + Quoted(step.text) + waited
                     : "the screens' transition did not end" + waited;
      return false;
    case Kind::WaitAlert:
      if (retry(AlertShows)) return true;
      *failure = "no alert or action sheet showed" + waited;
      return false;
    case Kind::Dump:
      out_ << "--- line " << step.line << ": dump ---\n" << Driver::dump();
      out_.flush();
      return true;
    case Kind::List:
      return listFolder(step, failure);
    case Kind::HandOver:
      return handOver(step, failure);
    case Kind::WaitUploads:
      return waitUploads(failure);
    case Kind::Terminate:
      if (Driver::terminate()) return true;
      *failure = "the application has no delegate";
      return false;
    case Kind::Reports:
      return printReports(step, failure);
    case Kind::TapToolbar:
      if (retry([&] { return TapToolbarButton(step.number, reach); })) return true;
      *failure = reach.failure(
          "no toolbar on screen has a button " + std::to_string(step.number) + " that takes a tap",
          waited);
      return false;
    case Kind::WaitToolbar:
      if (retry([&] {
            std::shared_ptr<UIBarButtonItem> item = ToolbarButton(step.number, reach);
            return item && item->enabled && (item->action || item->customView);
          })) {
        return true;
      }
      *failure = "no toolbar on screen has a button " + std::to_string(step.number) +
                 " that takes a tap" + waited;
      return false;
    case Kind::DeleteRow:
      if (retry([&] { return DeleteRowShowing(step.text, reach); })) return true;
      *failure = reach.failure(
          "no table in editing mode deletes the row showing " + Quoted(step.text), waited);
      return false;
    case Kind::WebNav:
      if (retry([&] { return FollowWebLink(step.text, reach); })) return true;
      *failure = reach.failure("no web view on screen follows a link", waited);
      return false;
    case Kind::WebLoad:
      if (retry([&] { return EndWebLoad(step.text == "finish"); })) return true;
      *failure = "no web view on screen is loading" + waited;
      return false;
    case Kind::LongPress:
      if (retry([&] { return Driver::longPress(RowShowing(step.text, reach)); })) return true;
      *failure =
          reach.failure("no table row on screen that takes a long press shows " + Quoted(step.text),
                        waited) +
          SpacingHint(step.text);
      return false;
    case Kind::TapImage:
      if (retry([&] { return TapImageNamed(step.text, reach); })) return true;
      *failure = reach.failure(
          "nothing on screen that takes a tap shows the image " + Quoted(step.text), waited);
      return false;
    case Kind::PageTap:
      if (retry([&] { return TapPage(reach); })) return true;
      *failure = reach.failure("no page on screen reports taps", waited);
      return false;
    case Kind::Slide:
      if (retry([&] {
            std::shared_ptr<UISlider> slider = Driver::findViewOfType<UISlider>();
            return reach.reaches(slider.get()) &&
                   Driver::slide(slider, static_cast<float>(step.value));
          })) {
        return true;
      }
      *failure = reach.failure("no slider on screen takes a slide", waited);
      return false;
    case Kind::Search:
      if (retry([&] {
            std::shared_ptr<UISearchBar> bar = Driver::findViewOfType<UISearchBar>();
            return reach.reaches(bar.get()) && Driver::search(bar, step.text);
          })) {
        return true;
      }
      *failure = reach.failure("no search bar on screen takes a search", waited);
      return false;
    case Kind::TapAt:
    case Kind::DoubleTap:
    case Kind::Swipe:
    case Kind::Pinch: {
      // Fingers land on the top screen: a modal one over the key window's root takes them, and a
      // popover's panel where it shows (the points are the screen's there).
      std::shared_ptr<UIView> window = UIWindow::keyWindow();
      std::vector<double> n = step.numbers;
      // A swipe's two points; a pinch's last two numbers are distances.
      const std::size_t points = step.kind == Kind::Swipe ? 2 : 1;
      for (std::size_t i = 0; i < 2 * points; i += 2) {
        if (!OnTheScreen({n[i], n[i + 1]})) {
          *failure = "nothing on screen takes touches there: " + PointText({n[i], n[i + 1]}) +
                     " is past the screen";
          return false;
        }
      }
      for (const Driver::Layer& layer : Driver::layers()) {
        if (layer.name == "presented") window = layer.root;
        const CGRect panel = layer.root->frame();
        if (layer.name == "popover" && CGRectContainsPoint(panel, {n[0], n[1]})) {
          window = layer.root;
          // The points move into the panel.
          for (std::size_t i = 0; i < 2 * points; i += 2) {
            n[i] -= panel.origin.x;
            n[i + 1] -= panel.origin.y;
          }
        }
      }
      if (!reach.reachesPoint(window.get())) {
        *failure = reach.failure("nothing on screen takes touches there", "");
        return false;
      }
      bool done = false;
      if (window && step.kind == Kind::TapAt) done = Driver::tapAt(window, {n[0], n[1]});
      if (window && step.kind == Kind::DoubleTap) done = Driver::doubleTap(window, {n[0], n[1]});
      if (window && step.kind == Kind::Swipe) {
        done = Driver::swipe(window, {n[0], n[1]}, {n[2], n[3]});
      }
      if (window && step.kind == Kind::Pinch)
        done = Driver::pinch(window, {n[0], n[1]}, n[2], n[3]);
      if (done) return true;
      *failure = "nothing on screen takes touches there";
      return false;
    }
    case Kind::Rotate:
      Driver::rotate(static_cast<int>(step.number));
      return true;
    case Kind::Contacts:
      return PlayContacts(step, out_, failure);
    case Kind::Messages:
      return printMessages(step, failure);
    case Kind::NextReply:
      if (!devService_) {
        *failure = "the hosts are not the runner's own devservice";
        return false;
      }
      devService_->scriptNextReply(step.text,
                                   DevFault::answer(static_cast<int>(step.number), step.input));
      return true;
    case Kind::WaitLoaded:
      if (retry(NothingLoading)) return true;
      *failure = "something on screen still loads" + waited;
      return false;
    case Kind::WaitFile:
      if (retry([&] {
            std::error_code ec;
            return std::filesystem::exists(step.text, ec);
          })) {
        return true;
      }
      *failure = "no file " + step.text + waited;
      return false;
  }
  *failure = "unknown step";
  return false;
}

bool Runner::handOver(const RunnerScript::Step& step, std::string* failure) {
  std::string path = Static::documentsPath() + "/Inbox/" + step.text;
  std::error_code ec;
  std::filesystem::create_directories(Static::documentsPath() + "/Inbox", ec);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::uint64_t offset = 0; offset < static_cast<std::uint64_t>(step.number);) {
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk.size(), static_cast<std::uint64_t>(step.number) - offset));
    ScriptedEndpoints::fillPattern(offset, std::span(chunk.data(), n));
    file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    offset += n;
  }
  file.close();
  if (!file) {
    *failure = "cannot write " + path;
    return false;
  }
  std::optional<NSURL> url = NSURL::fileURLWithPath(path);
  noteInboxFiles();
  bool taken = url && Driver::openURL(*url);
  out_ << "hand-over " << step.text << " (" << step.number
       << " bytes): " << (taken ? "taken" : "refused") << "\n";
  return true;
}

void Runner::noteInboxFiles() {
  for (std::string& file : InboxFiles()) inboxFilesSeen_.insert(std::move(file));
}

bool Runner::waitUploads(std::string* failure) {
  settle();
  std::shared_ptr<UploadManager> manager = UploadManager::shared();
  if (!Driver::runUntil([&] { return manager->isIdle(); }, timeout_)) {
    *failure = "uploads still running (waited " + Seconds(timeout_) + ")";
    return false;
  }
  settle();
  int done = 0, failed = 0;
  for (const auto& task : manager->uploadList()) {
    done += task->status == UploadStatusSucceeded;
    failed += task->status == UploadStatusFailed;
  }
  out_ << "uploads: " << done << " done, " << failed << " failed\n";
  return true;
}

bool Runner::listFolder(const RunnerScript::Step& step, std::string* failure) {
  ListingCall call;
  LumraEngine engine;
  engine.delegate = &call;
  engine.loadRequestWithApiNameParamsUseCache(LumraApiDirGetList, {{"dir_id", step.text}}, false);
  bool answered = retry([&] { return call.done; });
  engine.delegate = nullptr;
  if (!answered) {
    *failure = "the listing did not come (waited " + Seconds(timeout_) + ")";
    return false;
  }
  if (!call.error.empty()) {
    *failure = call.error;
    return false;
  }
  std::optional<Adapter::FileList> files;
  Adapter::adapterForFileListOnlyDirTargetSelector(
      call.result, false, [&](Adapter::FileList list) { files = std::move(list); });
  if (!retry([&] { return files.has_value(); })) {
    *failure = "the service's answer is no folder listing";
    return false;
  }
  out_ << "--- line " << step.line << ": folder " << step.text << ", " << files->size()
       << " entries ---\n";
  for (const std::shared_ptr<File>& file : *files) {
    if (file->isDir()) {
      out_ << "  [folder] " << file->dirName.value_or("") << "\n";
    } else {
      out_ << "  " << file->fileName.value_or("") << "  " << file->fileSize.value_or("") << "\n";
    }
  }
  out_.flush();
  return true;
}

}  // namespace lumra

namespace lumra {

bool Runner::printReports(const RunnerScript::Step& step, std::string* failure) {
  if (!analyticsReports_) {
    *failure = "the hosts are not the runner's devservice, whose reports it could print";
    return false;
  }
  // What the agent has queued reaches the devservice first.
  MobClickInternal::waitUntilIdle();
  std::vector<AnalyticsEndpoints::Report> reports = analyticsReports_->reports();
  out_ << "--- line " << step.line << ": reports, " << reports.size() << " ---\n";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    std::vector<std::string> keys = reports[i].header.keys();
    std::sort(keys.begin(), keys.end());
    out_ << "  report " << i + 1 << "\n    header:";
    for (const std::string& key : keys) out_ << " " << key;
    out_ << "\n";
    for (const auto& [list, records] : reports[i].body) {
      const std::size_t count = records.isArray() ? records.array()->size() : 0;
      out_ << "    " << list << ": " << count << (count == 1 ? " record" : " records") << "\n";
    }
  }
  out_.flush();
  return true;
}

bool Runner::printMessages(const RunnerScript::Step& step, std::string* failure) {
  if (!devService_) {
    *failure = "the hosts are not the runner's devservice, whose messages it could print";
    return false;
  }
  // The service records a message before it answers, so every answered message is here. Grouped
  // by receiver and sorted, the print does not depend on the order the sends took.
  std::map<std::string, std::vector<std::string>> byReceiver;
  const std::vector<DiskService::DirectMessage> messages = devService_->disk()->directMessages();
  for (const DiskService::DirectMessage& message : messages) {
    std::string line;
    for (char c : message.text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    if (message.action) line += "  (action " + *message.action + ")";
    byReceiver[message.uid].push_back(std::move(line));
  }
  out_ << "--- line " << step.line << ": messages, " << messages.size() << " ---\n";
  for (auto& [uid, texts] : byReceiver) {
    std::sort(texts.begin(), texts.end());
    out_ << "  " << uid << ": " << texts.size() << (texts.size() == 1 ? " message" : " messages")
         << "\n";
    for (const std::string& text : texts) out_ << "    " << text << "\n";
  }
  out_.flush();
  return true;
}

}  // namespace lumra
