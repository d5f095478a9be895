#pragma once

#include "platform/UIKit/UIViewController.h"

namespace lumra {

// The modal sign-in screen: account and password, or the microblog.
class LoginViewController : public UIViewController {
 public:
  LoginViewController();
  const char* className() const override { return "LoginViewController"; }
};

}  // namespace lumra
