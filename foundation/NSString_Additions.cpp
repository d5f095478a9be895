/*
 * Decodes form-encoded text as UTF-8.
 */
#include "foundation/NSString_Additions.h"

#include <algorithm>

#include "platform/Foundation/NSURL.h"

namespace lumra::NSString_Additions {

std::optional<std::string> stringByDecodingURLFormat(const std::string& text) {
  std::string spaced = text;
  // Spaces are replaced first, so a "%2B" escape still decodes to a literal plus.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return StringByReplacingPercentEscapesUsingEncoding(spaced, NSUTF8StringEncoding);
}

}  // namespace lumra::NSString_Additions
