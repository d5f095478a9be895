/*
 * Wraps one writer and one parser. Each direction funnels through its allowScalar method, which
 * picks the fragment or the object form of the underlying part. That method then copies that
 * part's error trace into errorTrace_, so the trace always reflects the last call made, whichever
 * direction it went.
 */
#include "analytics/MobClickSBJSON.h"

namespace lumra {

// Both parts start with the same nesting limit, and setMaxDepth keeps them equal.
MobClickSBJSON::MobClickSBJSON() { setMaxDepth(512); }

void MobClickSBJSON::setMaxDepth(unsigned depth) {
  writer_.maxDepth = depth;
  parser_.maxDepth = depth;
}

std::optional<std::string> MobClickSBJSON::stringWithObject(const Value& value) {
  return stringWithObjectAllowScalarError(value, false, nullptr);
}

std::optional<std::string> MobClickSBJSON::stringWithObjectError(const Value& value, Error* error) {
  return stringWithObjectAllowScalarError(value, false, error);
}

std::optional<std::string> MobClickSBJSON::stringWithFragment(const Value& value, Error* error) {
  return stringWithObjectAllowScalarError(value, true, error);
}

std::optional<std::string> MobClickSBJSON::stringWithObjectAllowScalarError(const Value& value,
                                                                            bool allowScalar,
                                                                            Error* error) {
  // With allowScalar a bare string, number, boolean or null is written; without it, only an array
  // or a dictionary is.
  std::optional<std::string> text = allowScalar ? writer_.stringWithFragment(value, error)
                                                : writer_.stringWithObject(value, error);
  // Replaces the previous trace even when writing succeeded, so an old parse error does not
  // linger.
  errorTrace_ = writer_.errorTrace();
  return text;
}

std::optional<Value> MobClickSBJSON::objectWithString(const std::string& text) {
  return objectWithStringAllowScalarError(text, false, nullptr);
}

std::optional<Value> MobClickSBJSON::objectWithStringError(const std::string& text, Error* error) {
  return objectWithStringAllowScalarError(text, false, error);
}

std::optional<Value> MobClickSBJSON::fragmentWithString(const std::string& text, Error* error) {
  return objectWithStringAllowScalarError(text, true, error);
}

std::optional<Value> MobClickSBJSON::objectWithStringAllowScalarError(const std::string& text,
                                                                      bool allowScalar,
                                                                      Error* error) {
  std::optional<Value> value =
      allowScalar ? parser_.fragmentWithString(text, error) : parser_.objectWithString(text, error);
  // Likewise replaces the trace after each parse.
  errorTrace_ = parser_.errorTrace();
  return value;
}

}  // namespace lumra
