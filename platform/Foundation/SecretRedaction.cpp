#include "platform/Foundation/SecretRedaction.h"

#include <cctype>

#include "platform/Foundation/NSString.h"

namespace lumra {

bool IsSecretKey(std::string_view key) {
  std::string lower(key);
  lower = ASCIILowercase(lower);
  // "key" is the upload host's one-time upload key and "code" the microblog's authorisation
  // code: both are credentials, but as parts of other names ("keyword", "err_code") they are not.
  if (lower == "key" || lower == "code") return true;
  for (std::string_view word :
       {"token", "password", "passwd", "secret", "sign", "ssig", "upload_key", "device_key"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string RedactSecretValues(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t end = text.find_first_of("?&", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view segment = text.substr(at, end - at);
    std::size_t equals = segment.find('=');
    if (equals != std::string_view::npos && IsSecretKey(segment.substr(0, equals))) {
      out.append(segment.substr(0, equals + 1));
      out.append("***");
    } else {
      out.append(segment);
    }
    if (end == text.size()) break;
    out.push_back(text[end]);
    at = end + 1;
  }
  return out;
}

}  // namespace lumra
