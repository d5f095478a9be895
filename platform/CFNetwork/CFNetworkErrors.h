#pragma once

#include <string>

#include "platform/Foundation/Error.h"

namespace lumra {

// Error domains of the network stack, with the platform's values.
inline constexpr const char* kCFErrorDomainCFNetwork = "kCFErrorDomainCFNetwork";
// Codes in this domain are errno values in the platform's (BSD) numbering, never Linux's.
inline constexpr const char* kCFErrorDomainPOSIX = "NSPOSIXErrorDomain";
// Codes in this domain are OSStatus values; the TLS layer reports -9800 .. -9818 and -9843.
inline constexpr const char* kCFErrorDomainOSStatus = "NSOSStatusErrorDomain";

// Codes of kCFErrorDomainCFNetwork that this stack reports.
enum CFNetworkErrors : long {
  kCFHostErrorHostNotFound = 1,
  kCFHostErrorUnknown = 2,
  kCFErrorHTTPConnectionLost = 302,
  kCFErrorHTTPParseFailure = 303,
  kCFErrorHTTPSProxyConnectionFailure = 310,
  kCFErrorPACFileError = 308,
  kCFSOCKSErrorUnsupportedServerVersion = 101,
  kCFSOCKS5ErrorBadState = 120,
  kCFSOCKS5ErrorBadResponseAddr = 121,
  kCFSOCKS5ErrorBadCredentials = 122,
  kCFSOCKS5ErrorUnsupportedNegotiationMethod = 123,
  kCFSOCKS5ErrorNoAcceptableMethod = 124,
  kCFURLErrorUnknown = -1,
  kCFURLErrorNetworkConnectionLost = -1005,
};

// The TLS statuses (OSStatus) this stack reports.
enum SSLStatus : long {
  errSSLProtocol = -9800,
  errSSLNegotiation = -9801,
  errSSLFatalAlert = -9802,
  errSSLClosedAbort = -9806,
  errSSLXCertChainInvalid = -9807,
  errSSLBadCert = -9808,
  errSSLInternal = -9810,
  errSSLUnknownRootCert = -9812,
  errSSLNoRootCert = -9813,
  errSSLCertExpired = -9814,
  errSSLCertNotYetValid = -9815,
  errSSLHostNameMismatch = -9843,
  errSSLBadConfiguration = -9848,
};

// An error of kCFErrorDomainCFNetwork with a description.
Error CFNetworkError(long code, std::string description);
// The connection dropped under an exchange (kCFURLErrorNetworkConnectionLost), the one error the
// HTTP client answers with a retry on a new connection.
Error CFNetworkConnectionLostError();
// A failure of a socket call, by Linux errno: a reset, a broken pipe or a socket that is not
// connected is a lost connection; other errno values are translated to the platform's numbering
// in kCFErrorDomainPOSIX, and ones it has no number for become kCFURLErrorUnknown.
Error CFNetworkErrorFromErrno(int linuxErrno);
// A failed host look-up, by getaddrinfo result (EAI_*).
Error CFNetworkHostError(int gaiError);
// A TLS failure in kCFErrorDomainOSStatus.
Error CFNetworkSSLError(long status, std::string description);
// The TLS status for an OpenSSL certificate verification result (X509_V_ERR_*).
long SSLStatusFromVerifyResult(long verifyResult);

}  // namespace lumra
