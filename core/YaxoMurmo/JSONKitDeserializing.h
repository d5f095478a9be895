#pragma once

// The JSONKitDeserializing categories of text and bytes: one-call parsing through a fresh
// JSONDecoder, so the token cache only shares within one document. Options above 15 throw
// std::invalid_argument("Invalid parse options."). Errors and results are as for JSONDecoder;
// the mutable forms give the same Values for callers that go on to change them.

#include <optional>
#include <string>

#include "core/YaxoMurmo/JSONDecoder.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra::NSData_JSONKitDeserializing {

std::optional<Value> objectFromJSONData(const Data& data);
std::optional<Value> objectFromJSONDataWithParseOptions(const Data& data,
                                                        JKParseOptionFlags options,
                                                        Error* error = nullptr);
std::optional<Value> mutableObjectFromJSONData(const Data& data);
std::optional<Value> mutableObjectFromJSONDataWithParseOptions(const Data& data,
                                                               JKParseOptionFlags options,
                                                               Error* error = nullptr);

}  // namespace lumra::NSData_JSONKitDeserializing

// Text is parsed as its UTF-8 bytes; each byte of it that is not well-formed UTF-8 is first
// replaced by "?", as the platform's conversion marks a character that UTF-8 cannot carry.
namespace lumra::NSString_JSONKitDeserializing {

std::optional<Value> objectFromJSONString(const std::string& text);
std::optional<Value> objectFromJSONStringWithParseOptions(const std::string& text,
                                                          JKParseOptionFlags options,
                                                          Error* error = nullptr);
std::optional<Value> mutableObjectFromJSONString(const std::string& text);
std::optional<Value> mutableObjectFromJSONStringWithParseOptions(const std::string& text,
                                                                 JKParseOptionFlags options,
                                                                 Error* error = nullptr);

}  // namespace lumra::NSString_JSONKitDeserializing
