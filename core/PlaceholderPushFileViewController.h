#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/PlaceholderViewController.h"
#include "core/PushFileScreen.h"

namespace lumra {

// Holds the place of the pushed-file screen when the share screens are not part of the build;
// it keeps what it was made for.
class PlaceholderPushFileViewController : public PlaceholderViewController, public PushFileScreen {
 public:
  PlaceholderPushFileViewController(std::string fid, int act, std::optional<std::string> sender)
      : fid_(std::move(fid)), act_(act), sender_(std::move(sender)) {}
  const char* className() const override { return "PlaceholderPushFileViewController"; }

  std::string pushFileId() const override { return fid_; }
  int act() const override { return act_; }
  std::optional<std::string> sender() const override { return sender_; }

 private:
  std::string fid_;
  int act_;
  std::optional<std::string> sender_;
};

}  // namespace lumra
