#pragma once

#include <string>
#include <string_view>

namespace lumra {

// True when a key names a secret ("...token...", "...password...", "...passwd...",
// "...secret...", "...sign...", "...ssig...", "...upload_key...", "...device_key...", or exactly
// "key" or "code"), in any case.
bool IsSecretKey(std::string_view key);

// `text` with the values of its secret-named "key=value" pairs (pairs split at "?" and "&")
// replaced by "***", so that texts bound for logs, reports and dumps carry no credential.
std::string RedactSecretValues(std::string_view text);

}  // namespace lumra
