#include "foundation/SBJsonBase.h"

#include <utility>

namespace lumra {

SBJsonBase::~SBJsonBase() { clearErrorTrace(); }

void SBJsonBase::clearErrorTrace() {
  // Newest first: each error holds the one before it, so releasing from the back frees one link
  // at a time instead of unwinding the whole chain recursively.
  while (!errorTrace_.empty()) errorTrace_.pop_back();
}

void SBJsonBase::addErrorWithCodeDescription(long code, std::string description) {
  auto error = std::make_shared<Error>(
      Error::withDescription(SBJSONErrorDomain, code, std::move(description)));
  if (!errorTrace_.empty()) error->underlying = errorTrace_.back();
  errorTrace_.push_back(std::move(error));
}

void SBJsonBase::reportLastError(Error* error) const {
  if (error && !errorTrace_.empty()) *error = *errorTrace_.back();
}

}  // namespace lumra
