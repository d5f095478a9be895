/*
 * Builds Error values for the network stack in three domains: CFNetwork codes, POSIX codes
 * renumbered from Linux errno to the platform's numbering, and OSStatus codes for TLS. Socket
 * failures go through CFNetworkErrorFromErrno, which picks out lost connections before it
 * translates anything. Resolver results and certificate verification results each have their own
 * mapper.
 */
#include "platform/CFNetwork/CFNetworkErrors.h"

#include <netdb.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

namespace lumra {

namespace {

// The platform's number for a Linux errno, 0 when it has none. Values 1 to 34 agree on both
// systems except EAGAIN (11 here, 35 there).
long PlatformErrno(int e) {
  // Each errno from 1 to 34 except EAGAIN passes through unchanged, so 13 stays 13, while EAGAIN
  // falls to the switch.
  if (e >= 1 && e <= 34 && e != EAGAIN) return e;
  switch (e) {
    case EAGAIN:
      return 35;
    case EINPROGRESS:
      return 36;
    case EALREADY:
      return 37;
    case ENOTSOCK:
      return 38;
    case EDESTADDRREQ:
      return 39;
    case EMSGSIZE:
      return 40;
    case EPROTOTYPE:
      return 41;
    case ENOPROTOOPT:
      return 42;
    case EPROTONOSUPPORT:
      return 43;
    case EOPNOTSUPP:
      return 45;
    case EAFNOSUPPORT:
      return 47;
    case EADDRINUSE:
      return 48;
    case EADDRNOTAVAIL:
      return 49;
    case ENETDOWN:
      return 50;
    case ENETUNREACH:
      return 51;
    case ENETRESET:
      return 52;
    case ECONNABORTED:
      return 53;
    case ENOBUFS:
      return 55;
    case EISCONN:
      return 56;
    case ETIMEDOUT:
      return 60;
    case ECONNREFUSED:
      return 61;
    case EHOSTDOWN:
      return 64;
    case EHOSTUNREACH:
      return 65;
    // A 0 result tells CFNetworkErrorFromErrno there is no platform number, so the error becomes
    // kCFURLErrorUnknown.
    default:
      return 0;
  }
}

}  // namespace

Error CFNetworkError(long code, std::string description) {
  return Error::withDescription(kCFErrorDomainCFNetwork, code, std::move(description));
}

Error CFNetworkConnectionLostError() {
  return CFNetworkError(kCFURLErrorNetworkConnectionLost, "The network connection was lost.");
}

Error CFNetworkErrorFromErrno(int linuxErrno) {
  // These three are checked before any translation, so they become the lost-connection error the
  // client retries on rather than a POSIX code.
  if (linuxErrno == ECONNRESET || linuxErrno == EPIPE || linuxErrno == ENOTCONN) {
    return CFNetworkConnectionLostError();
  }
  // The description always comes from the Linux errno, even when the code is renumbered.
  std::string text = std::strerror(linuxErrno);
  if (long code = PlatformErrno(linuxErrno)) {
    return Error::withDescription(kCFErrorDomainPOSIX, code, std::move(text));
  }
  return CFNetworkError(kCFURLErrorUnknown, std::move(text));
}

Error CFNetworkHostError(int gaiError) {
  // Only these three getaddrinfo results count as a name with no address; any other result is
  // reported as kCFHostErrorUnknown.
  bool notFound = gaiError == EAI_NONAME || gaiError == EAI_NODATA || gaiError == EAI_FAIL;
  return CFNetworkError(notFound ? kCFHostErrorHostNotFound : kCFHostErrorUnknown,
                        gai_strerror(gaiError));
}

Error CFNetworkSSLError(long status, std::string description) {
  return Error::withDescription(kCFErrorDomainOSStatus, status, std::move(description));
}

long SSLStatusFromVerifyResult(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return errSSLCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return errSSLCertNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return errSSLNoRootCert;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return errSSLUnknownRootCert;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return errSSLHostNameMismatch;
    // Any verification result not listed above maps to the generic invalid-chain status.
    default:
      return errSSLXCertChainInvalid;
  }
}

}  // namespace lumra
