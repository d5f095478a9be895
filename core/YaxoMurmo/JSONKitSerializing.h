#pragma once

// The JSONKitSerializing categories (and their block additions): one-call forms of
// JKSerializer. Data forms give UTF-8 bytes, string forms text; nullopt on failure, with the
// error when a slot is given.

#include <optional>
#include <string>

#include "core/YaxoMurmo/JKSerializer.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

// Text as one JSON string.
namespace lumra::NSString_JSONKitSerializing {

// With its quotes.
std::optional<std::string> JSONString(const std::string& text);
std::optional<Data> JSONData(const std::string& text);
std::optional<std::string> JSONStringWithOptions(const std::string& text,
                                                 JKSerializeOptionFlags options, bool includeQuotes,
                                                 Error* error = nullptr);
std::optional<Data> JSONDataWithOptions(const std::string& text, JKSerializeOptionFlags options,
                                        bool includeQuotes, Error* error = nullptr);

}  // namespace lumra::NSString_JSONKitSerializing

// An array or dictionary Value as a JSON document; any other value is an error. The platform
// puts this category on arrays and dictionaries alike; both are Values here, so the two names
// share one set of functions.
namespace lumra::NSArray_JSONKitSerializing {

std::optional<std::string> JSONString(const Value& collection);
std::optional<Data> JSONData(const Value& collection);
std::optional<std::string> JSONStringWithOptions(const Value& collection,
                                                 JKSerializeOptionFlags options,
                                                 Error* error = nullptr);
std::optional<Data> JSONDataWithOptions(const Value& collection, JKSerializeOptionFlags options,
                                        Error* error = nullptr);
// formatter stands for the delegate and its selector: it turns each value without a JSON form
// into one that has.
std::optional<std::string> JSONStringWithOptionsSerializeUnsupportedClassesUsingDelegateSelector(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& formatter, Error* error = nullptr);
std::optional<Data> JSONDataWithOptionsSerializeUnsupportedClassesUsingDelegateSelector(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& formatter, Error* error = nullptr);

}  // namespace lumra::NSArray_JSONKitSerializing

namespace lumra {
namespace NSDictionary_JSONKitSerializing = NSArray_JSONKitSerializing;
}

// The same with the formatter given as a block.
namespace lumra::NSArray_JSONKitSerializingBlockAdditions {

std::optional<std::string> JSONStringWithOptionsSerializeUnsupportedClassesUsingBlock(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& block, Error* error = nullptr);
std::optional<Data> JSONDataWithOptionsSerializeUnsupportedClassesUsingBlock(
    const Value& collection, JKSerializeOptionFlags options,
    const JKSerializer::UnsupportedClassFormatter& block, Error* error = nullptr);

}  // namespace lumra::NSArray_JSONKitSerializingBlockAdditions

namespace lumra {
namespace NSDictionary_JSONKitSerializingBlockAdditions = NSArray_JSONKitSerializingBlockAdditions;
}
