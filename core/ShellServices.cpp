#include "core/ShellServices.h"

#include "core/PlaceholderViewController.h"

namespace lumra {

namespace {

ShellServices& instance() {
  static ShellServices services;
  return services;
}

}  // namespace

ShellServices& ShellServices::shared() { return instance(); }

void ShellServices::resetForTesting() { instance() = ShellServices(); }

std::shared_ptr<UIViewController> ShellServices::screen(const ScreenFactory& factory,
                                                        const std::string& title) {
  if (factory) {
    if (std::shared_ptr<UIViewController> made = factory()) return made;
  }
  auto placeholder = std::make_shared<PlaceholderViewController>();
  placeholder->setTitle(title);
  return placeholder;
}

}  // namespace lumra
