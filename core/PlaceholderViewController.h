#pragma once

#include "platform/UIKit/UITableViewController.h"

namespace lumra {

// An empty list screen that holds the place of a screen whose subsystem is not part of the
// build, so the tab shell runs without it.
class PlaceholderViewController : public UITableViewController {
 public:
  const char* className() const override { return "PlaceholderViewController"; }
};

}  // namespace lumra
