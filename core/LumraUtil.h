#pragma once

#include <string>

namespace lumra {

// Texts that identify this client to the disk service.
class LumraUtil {
 public:
  // "<display name without spaces>/<short version> OfficialLumraIosSdk/<build version>" from
  // the information table, made on first use and kept for the rest of the run.
  static std::string userAgent();
  // A new random UUID in upper-case 8-4-4-4-12 form (the text category's GUIDString).
  static std::string GUIDString();
};

}  // namespace lumra
