#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumra {

class File;
class LumraEngine;

// A link share of one way (microblog status, mail, text message): asks the service for a
// file's share link and then opens the composer of its way. The public-share subsystem makes
// them; screens reach them through ShellServices::shares.
class LinkShare {
 public:
  // The ways of sharing a link.
  static constexpr int kWayMurmo = 0;
  static constexpr int kWayMessage = 1;
  static constexpr int kWayMail = 2;
  static constexpr int kWaySMS = 3;

  virtual ~LinkShare() = default;
  virtual void getLinkForFile(const std::shared_ptr<File>& file) = 0;
  // Whether the share comes from a screen inside the tablet's split view (the default); the
  // composers are then shown from the split view, else from the calling screen.
  virtual void setOnSplit(bool) {}
  // The direct-message way's receivers: microblog user ids, each followed by ",".
  virtual void setYaxo_uids(const std::string&) {}
};

// What a link share tells the screen that started it, on the main thread: the request for the
// link went out, then the link came (the composer opens) or the share failed, with a message
// to show or without one.
class ShareDelegate {
 public:
  virtual ~ShareDelegate() = default;
  virtual void sharesStartCreateLink(LinkShare&) {}
  virtual void sharesCreateLinkSuccessWithLink(LinkShare&, const std::string& link) {}
  virtual void sharesCreateLinkFailWithMessage(LinkShare&, const std::optional<std::string>&) {}
  // The link request found the sign-in expired and the share's engine signs in again; the link
  // is asked again once that succeeds. A screen that is also an engine delegate hears it through
  // the same method.
  virtual void engineDidStartLogIn(LumraEngine&) {}
};

}  // namespace lumra
