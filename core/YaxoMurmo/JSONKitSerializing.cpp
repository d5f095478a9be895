/*
 * Maps the NSString, NSArray and block category entry points onto JKSerializer::serializeObject.
 * Text goes through serializeText, which adds EncodeStringOnly to the chosen output kind, and
 * EncodeWithoutQuotes when quotes are not wanted. Collections go through serializeCollection,
 * which adds EncodeCollectionOnly and passes the formatter along. The serializer's Value result is
 * then unwrapped by asString or asData, so the output kind a caller asks for (EncodeAsString or
 * EncodeAsData) must match the helper it uses.
 */
#include "core/YaxoMurmo/JSONKitSerializing.h"

#include <utility>

namespace lumra {

namespace {

std::optional<std::string> asString(std::optional<Value> result) {
  // A failed serialization passes straight through as nullopt.
  if (!result) return std::nullopt;
  // Precondition: a present result holds a string, which the EncodeAsString callers ensure,
  // because string() is dereferenced here.
  return std::move(*result->string());
}

std::optional<Data> asData(std::optional<Value> result) {
  if (!result) return std::nullopt;
  // Likewise, a present result must hold Data, which the EncodeAsData callers ensure.
  return *result->data();
}

std::optional<Value> serializeText(const std::string& text, JKSerializeOptionFlags options,
                                   JKEncodeOptionType encodeAs, bool includeQuotes, Error* error) {
  // Example: data without quotes gives EncodeAsData | EncodeStringOnly | EncodeWithoutQuotes; with
  // quotes the last term is 0 and adds nothing.
  const JKEncodeOptionType mode = encodeAs | JKSerializer::EncodeStringOnly |
                                  (includeQuotes ? 0 : JKSerializer::EncodeWithoutQuotes);
  // The text is wrapped as a single string Value, and no formatter is given.
  return JKSerializer::serializeObject(Value(text), options, mode, {}, error);
}

std::optional<Value> serializeCollection(const Value& collection, JKSerializeOptionFlags options,
                                         JKEncodeOptionType encodeAs,
                                         const JKSerializer::UnsupportedClassFormatter& formatter,
                                         Error* error) {
  // The formatter is forwarded unchanged; the plain forms pass an empty one.
  return JKSerializer::serializeObject(
      collection, options, encodeAs | JKSerializer::EncodeCollectionOnly, formatter, error);
}

}  // namespace

namespace NSString_JSONKitSerializing {

std::optional<std::string> JSONString(const std::string& text) {
  // The short forms always keep the quotes and pass no error slot.
  return JSONStringWithOptions(text, JKSerializer::SerializeOptionNone, true);
}

std::optional<Data> JSONData(const std::string& text) {
  return JSONDataWithOptions(text, JKSerializer::SerializeOptionNone, true);
}

std::optional<std::string> JSONStringWithOptions(const std::string& text,
                                                 JKSerializeOptionFlags options, bool includeQuotes,
                                                 Error* error) {
  // The output kind and the unwrapping helper must agree: EncodeAsString goes with asString.
  return asString(serializeText(text, options, JKSerializer::EncodeAsString, includeQuotes, error));
}

std::optional<Data> JSONDataWithOptions(const std::string& text, JKSerializeOptionFlags options,
                                        bool includeQuotes, Error* error) {
  // EncodeAsData goes with asData, giving UTF-8 bytes.
  return asData(serializeText(text, options, JKSerializer::EncodeAsData, includeQuotes, error));
}

}  // namespace NSString_JSONKitSerializing

namespace NSArray_JSONKitSerializing {

std::optional<std::string> JSONString(const Value& collection) {
  // Uses no options and no error slot, so a failure shows only as nullopt.
  return JSONStringWithOptions(collection, JKSerializer::SerializeOptionNone);
}

std::optional<Data> JSONData(const Value& collection) {
  return JSONDataWithOptions(collection, JKSerializer::SerializeOptionNone);
}

std::optional<std::string> JSONStringWithOptions(const Value& collection,
                                                 JKSerializeOptionFlags options, Error* error) {
  // The plain forms pass an empty formatter.
  return asString(
      serializeCollection(collection, options, JKSerializer::EncodeAsString, {}, error));
}

std::optional<Data> JSONDataWithOptions(const Value& collection, JKSerializeOptionFlags options,
                                        Error* error) {
  return asData(serializeCollection(collection, options, JKSerializer::EncodeAsData, {}, error));
}

std::optional<std::string> JSONStringWithOptionsSerializeUnsupportedClassesUsingDelegateSelector(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& formatter, Error* error) {
  // The delegate-selector and block forms call the same helper with the formatter; only the
  // parameter name differs.
  return asString(
      serializeCollection(collection, options, JKSerializer::EncodeAsString, formatter, error));
}

std::optional<Data> JSONDataWithOptionsSerializeUnsupportedClassesUsingDelegateSelector(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& formatter, Error* error) {
  return asData(
      serializeCollection(collection, options, JKSerializer::EncodeAsData, formatter, error));
}

}  // namespace NSArray_JSONKitSerializing

namespace NSArray_JSONKitSerializingBlockAdditions {

std::optional<std::string> JSONStringWithOptionsSerializeUnsupportedClassesUsingBlock(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& block, Error* error) {
  // This is identical to the delegate-selector string form.
  return asString(
      serializeCollection(collection, options, JKSerializer::EncodeAsString, block, error));
}

std::optional<Data> JSONDataWithOptionsSerializeUnsupportedClassesUsingBlock(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& block, Error* error) {
  // This is identical to the delegate-selector data form.
  return asData(serializeCollection(collection, options, JKSerializer::EncodeAsData, block, error));
}

}  // namespace NSArray_JSONKitSerializingBlockAdditions

}  // namespace lumra
