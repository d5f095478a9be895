#include "core/PushUtil.h"

#include <memory>

namespace lumra {

namespace {

std::unique_ptr<PushUtil>& instance() {
  static std::unique_ptr<PushUtil> pushUtil;
  return pushUtil;
}

}  // namespace

PushUtil& PushUtil::getInstance() {
  if (!instance()) instance().reset(new PushUtil());
  return *instance();
}

void PushUtil::resetForTesting() { instance().reset(); }

void PushUtil::registerPush() {}

void PushUtil::switchUserWithUid1(const std::optional<std::string>&,
                                  const std::optional<std::string>&) {}

void PushUtil::clearUsers() {}

}  // namespace lumra
