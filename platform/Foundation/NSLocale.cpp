/*
 * Answers locale questions from ICU's default locale: its full name, its country, and a one-item
 * language list.
 */
#include "platform/Foundation/NSLocale.h"

#include <unicode/locid.h>

namespace lumra {

std::string NSLocale::currentLocaleIdentifier() { return icu::Locale::getDefault().getName(); }

std::string NSLocale::currentCountryCode() { return icu::Locale::getDefault().getCountry(); }

std::vector<std::string> NSLocale::preferredLanguages() {
  const icu::Locale& locale = icu::Locale::getDefault();
  std::string language = locale.getLanguage();
  if (language.empty()) return {};
  // "zh_Hans_CN" gives "zh-Hans"; a locale without a script gives just its language.
  if (*locale.getScript()) language += std::string("-") + locale.getScript();
  return {language};
}

}  // namespace lumra
