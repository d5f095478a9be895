#include "browser/BrowserInstall.h"

#include "browser/LumraViewController.h"
#include "core/ShellServices.h"

namespace lumra {

void installBrowser(ShellServices& services) {
  services.makeLumraViewController = [] { return std::make_shared<LumraViewController>(); };
}

}  // namespace lumra
