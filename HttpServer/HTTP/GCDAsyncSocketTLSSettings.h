#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CFNetwork/TLSServer.h"

namespace lumra {

inline constexpr const char* kCFStreamSocketSecurityLevelNegotiatedSSL =
    "kCFStreamSocketSecurityLevelNegotiatedSSL";
inline constexpr const char* kCFStreamSocketSecurityLevelTLSv1 =
    "kCFStreamSocketSecurityLevelTLSv1";

// The settings of startTLS (the kCFStreamSSL* keys and the socket's own version keys) as one
// record.
struct GCDAsyncSocketTLSSettings {
  // kCFStreamSSLIsServer
  bool isServer = false;
  // kCFStreamSSLCertificates: the identity a server presents.
  std::vector<TLSIdentity> certificates;
  // kCFStreamSSLPeerName: the name a client checks; nullopt means the host connected to.
  std::optional<std::string> peerName;
  // kCFStreamSSLLevel
  std::string level = kCFStreamSocketSecurityLevelNegotiatedSSL;
  // kCFStreamSSLValidatesCertificateChain, kCFStreamSSLAllowsExpiredRoots,
  // kCFStreamSSLAllowsExpiredCertificates, kCFStreamSSLAllowsAnyRoot: honoured only under the
  // tls.allow_insecure setting, as for every client of the platform's TLS.
  bool validatesCertificateChain = true;
  bool allowsExpiredCertificates = false;
  bool allowsAnyRoot = false;
};

}  // namespace lumra
