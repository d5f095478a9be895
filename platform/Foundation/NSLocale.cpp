#include "platform/Foundation/NSLocale.h"

#include <unicode/locid.h>

namespace lumra {

std::string NSLocale::currentLocaleIdentifier() { return icu::Locale::getDefault().getName(); }

}  // namespace lumra
