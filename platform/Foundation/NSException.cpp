/*
 * Builds the what() text "name: reason" from both strings, then moves them into the fields; the
 * base class is initialized first, so the concatenation reads the strings before they are moved.
 */
#include "platform/Foundation/NSException.h"

#include <utility>

namespace lumra {

NSException::NSException(std::string name, std::string reason)
    : std::runtime_error(name + ": " + reason),
      name_(std::move(name)),
      reason_(std::move(reason)) {}

}  // namespace lumra
