#pragma once

#include <string>

#include "platform/Foundation/Settings.h"

namespace lumra {

// The disk API base: an https URL ending in "/", to which each call's path is appended as it
// is. The default is the devservice's TLS port on loopback; the runner and tests point it at
// the service they talk to.
inline constexpr SettingKey kDiskApiBaseSetting{"disk.api_base", "https://localhost:8443/", false};

// The errors of the disk API client.
inline constexpr const char* LumraSDKErrorDomain = "LumraSDKErrorDomain";
// The answer's "err_code" was not 0; the user info is the whole answer.
inline constexpr long LumraSDKErrorServer = 100;
// The answer could not be read; the user info says why under LumraSDKErrorCodeKey.
inline constexpr long LumraSDKErrorClient = 101;
inline constexpr const char* LumraSDKErrorCodeKey = "LumraSDKErrorCodeKey";
// Values of LumraSDKErrorCodeKey: the body is not JSON; the sign-in answer lacks a value.
inline constexpr const char* LumraClientErrorParse = "200";
inline constexpr const char* LumraClientErrorAuthorizeAnswer = "203";

// The header that carries the per-install device UUID on every call, and the reply header in
// which the service tells the client its address.
inline constexpr const char* kLumraDeviceUUIDHeader = "x-lumra-device-uuid";
inline constexpr const char* kLumraClientIPHeader = "x-lumra-cip";

// Texts that identify this client to the disk service.
class LumraUtil {
 public:
  // "<display name without spaces>/<short version> OfficialLumraIosSdk/<build version>" from
  // the information table, made on first use and kept for the rest of the run.
  static std::string userAgent();
  // A new random UUID in upper-case 8-4-4-4-12 form (the text category's GUIDString).
  static std::string GUIDString();
  // The disk API base URL as configured now (kDiskApiBaseSetting).
  static std::string apiBaseURL();
};

}  // namespace lumra
