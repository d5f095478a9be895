#include "core/LoginViewController.h"

namespace lumra {

LoginViewController::LoginViewController() { setTitle("Lumra"); }

}  // namespace lumra
