#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devservice/DevServiceModule.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// The form endpoint: it reads a posted form back, strictly, so that a test sees exactly what a
// server would take from the body.
//
//   /form   the body (Content-Encoding undone) parsed by its Content-Type, either
//           application/x-www-form-urlencoded or multipart/form-data. The reply is JSON:
//             {"format": "urlencoded" | "multipart",
//              "fields": [{"name": ..., "filename": ..., "contentType": ..., "data": <base64>}]}
//           in body order; "filename" and "contentType" only where the part has them. Names and
//           file names are given as they appear in the part header, undecoded. 400 with the
//           reason when the body breaks its format in any way (a missing or wrong delimiter, a
//           part without a form-data disposition, bytes before the first or after the last
//           delimiter); 415 for another Content-Type.
class FormEndpoints : public DevServiceModule {
 public:
  struct Field {
    std::string name;
    std::optional<std::string> fileName;
    std::optional<std::string> contentType;
    Data data;
  };

  void registerHandlers(DevService& service) override;

  // The parts of a multipart/form-data body with this boundary; nullopt with *why set when the
  // body is malformed.
  static std::optional<std::vector<Field>> parseMultipart(const Data& body,
                                                          std::string_view boundary,
                                                          std::string* why);
  // The pairs of a url-encoded body, percent-decoded.
  static std::vector<Field> parseURLEncoded(const Data& body);
};

}  // namespace lumra
