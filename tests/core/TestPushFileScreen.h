#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/PushFileScreen.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra::test {

// Stands for the pushed-file screen in the shell's tests: keeps what it was made for and the
// source the application delegate tells it.
class TestPushFileScreen : public UIViewController, public PushFileScreen {
 public:
  TestPushFileScreen(std::string fid, int act, std::optional<std::string> sender)
      : fid_(std::move(fid)), act_(act), sender_(std::move(sender)) {}

  std::string pushFileId() const override { return fid_; }
  int act() const override { return act_; }
  std::optional<std::string> sender() const override { return sender_; }
  void setSource(const std::string& source) override { this->source = source; }

  std::optional<std::string> source;

 private:
  std::string fid_;
  int act_;
  std::optional<std::string> sender_;
};

}  // namespace lumra::test
