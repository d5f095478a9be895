#pragma once

#include <string>
#include <vector>

namespace lumra {

// The user's locale (NSLocale). The headless device takes it from the process environment, as
// ICU reads it (LC_ALL, LC_MESSAGES, LANG): "zh_CN", "en_US", or "en_US_POSIX" for the C locale.
class NSLocale {
 public:
  // The identifier of the current locale (currentLocale.localeIdentifier).
  static std::string currentLocaleIdentifier();
  // The current locale's country code ("CN"); empty when the locale names none.
  static std::string currentCountryCode();
  // The user's languages, most preferred first ("zh-Hans"-style tags; here the current locale's
  // language, with its script when the locale names one).
  static std::vector<std::string> preferredLanguages();
};

}  // namespace lumra
