#pragma once

namespace lumra {

// The authentication object made from a 401 or 407 challenge. Requests keep it by shared
// pointer in their credential records, so the type only needs to be complete where it is used.
class CFHTTPAuthentication;

// Keys of a credentials dictionary applied to a request message, with the platform's values.
inline constexpr const char* kCFHTTPAuthenticationUsername = "kCFHTTPAuthenticationUsername";
inline constexpr const char* kCFHTTPAuthenticationPassword = "kCFHTTPAuthenticationPassword";
inline constexpr const char* kCFHTTPAuthenticationAccountDomain =
    "kCFHTTPAuthenticationAccountDomain";

// Authentication scheme names, with the platform's values.
inline constexpr const char* kCFHTTPAuthenticationSchemeBasic = "Basic";
inline constexpr const char* kCFHTTPAuthenticationSchemeDigest = "Digest";
inline constexpr const char* kCFHTTPAuthenticationSchemeNTLM = "NTLM";
inline constexpr const char* kCFHTTPAuthenticationSchemeNegotiate = "Negotiate";

}  // namespace lumra
