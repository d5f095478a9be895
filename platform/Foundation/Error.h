#pragma once

#include <memory>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* NSFilePathErrorKey = "NSFilePath";

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

// An error object (NSError): a string domain, an integer code and user info. The underlying
// error, which the platform keeps in the user info, is held apart because Value cannot carry an
// Error.
struct Error {
  std::string domain;
  long code = 0;
  Value::Dictionary userInfo;
  std::shared_ptr<const Error> underlying;

  Error() = default;
  Error(std::string domain, long code, Value::Dictionary userInfo = {})
      : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}
  // An error whose user info holds only a localized description.
  static Error withDescription(std::string domain, long code, std::string description);

  // The localized description from the user info, or the platform's generic sentence.
  std::string localizedDescription() const;
};

// Stores err through an optional out-parameter, as the platform's NSError** arguments do.
inline void SetError(Error* out, Error err) {
  if (out) *out = std::move(err);
}

}  // namespace lumra
