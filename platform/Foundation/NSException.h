#pragma once

#include <stdexcept>
#include <string>

namespace lumra {

// A misuse or an unrecoverable condition raised by a class (NSException): a name that callers
// match on and a human-readable reason. what() gives "name: reason".
class NSException : public std::runtime_error {
 public:
  NSException(std::string name, std::string reason);

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};

}  // namespace lumra
