/*
 * Builds an error whose user info holds only a description, and reads that description back,
 * falling back to a generic sentence naming the domain and code.
 */
#include "platform/Foundation/Error.h"

namespace lumra {

Error Error::withDescription(std::string domain, long code, std::string description) {
  Error e(std::move(domain), code);
  e.userInfo.set(NSLocalizedDescriptionKey, std::move(description));
  return e;
}

std::string Error::localizedDescription() const {
  if (const std::string* s = userInfo[NSLocalizedDescriptionKey].string()) return *s;
  return "The operation couldn\u2019t be completed. (" + domain + " error " +
         std::to_string(code) + ".)";
}

}  // namespace lumra
