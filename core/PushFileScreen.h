#pragma once

#include <optional>
#include <string>

namespace lumra {

// The pushed-file screen (one shared file opened from a notification or the app's own link) as
// the application delegate sees it. The share screens mix this into their controller class.
class PushFileScreen {
 public:
  // What the push recommends.
  static constexpr int kActWeekly = 1;
  static constexpr int kActFriend = 2;
  // How the screen was opened: from a notification, or from a link of the app's own scheme.
  static constexpr const char* kSourcePush = "push";
  static constexpr const char* kSourceLink = "link";

  virtual ~PushFileScreen() = default;
  // The file id the screen was made for.
  virtual std::string pushFileId() const = 0;
  // kActWeekly or kActFriend.
  virtual int act() const = 0;
  // "@" and the name of the friend who recommended the file; nothing when unknown.
  virtual std::optional<std::string> sender() const = 0;
  // Told by the application delegate before the screen is shown: kSourcePush or kSourceLink.
  // Anybody can write a link naming any sender, so only a push vouches for it.
  virtual void setSource(const std::string& source) = 0;
};

}  // namespace lumra
