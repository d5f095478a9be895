#pragma once

#include <string>

namespace lumra {

// The user's locale (NSLocale). The headless device takes it from the process environment, as
// ICU reads it (LC_ALL, LC_MESSAGES, LANG): "zh_CN", "en_US", or "en_US_POSIX" for the C locale.
class NSLocale {
 public:
  // The identifier of the current locale (currentLocale.localeIdentifier).
  static std::string currentLocaleIdentifier();
};

}  // namespace lumra
