#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/CFNetwork/TLSServer.h"

namespace lumra {

inline constexpr const char* kCFStreamSocketSecurityLevelNegotiatedSSL =
    "kCFStreamSocketSecurityLevelNegotiatedSSL";
inline constexpr const char* kCFStreamSocketSecurityLevelTLSv1 =
    "kCFStreamSocketSecurityLevelTLSv1";
inline constexpr const char* kCFStreamSocketSecurityLevelSSLv3 =
    "kCFStreamSocketSecurityLevelSSLv3";
inline constexpr const char* kCFStreamSocketSecurityLevelSSLv2 =
    "kCFStreamSocketSecurityLevelSSLv2";

// Protocol versions, oldest first.
enum class SSLProtocol {
  kSSLProtocol2,
  kSSLProtocol3,
  kTLSProtocol1,
  kTLSProtocol11,
  kTLSProtocol12,
  kTLSProtocol13
};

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
  // "GCDAsyncSocketSSLProtocolVersionMin" / "GCDAsyncSocketSSLProtocolVersionMax": when set, they
  // replace the range the level gives. Sessions are TLS 1.2 or 1.3: a range that holds neither
  // is refused rather than met with an older protocol.
  std::optional<SSLProtocol> protocolVersionMin;
  std::optional<SSLProtocol> protocolVersionMax;
  // "GCDAsyncSocketSSLCipherSuites": the suites allowed, by IANA number; empty allows the TLS
  // library's own. Suites it does not know are passed over; none known refuses to start.
  std::vector<std::uint16_t> cipherSuites;
  // kCFStreamSSLValidatesCertificateChain, kCFStreamSSLAllowsExpiredRoots,
  // kCFStreamSSLAllowsExpiredCertificates, kCFStreamSSLAllowsAnyRoot: honoured only under the
  // tls.allow_insecure setting, as for every client of the platform's TLS.
  bool validatesCertificateChain = true;
  bool allowsExpiredCertificates = false;
  bool allowsAnyRoot = false;
};

}  // namespace lumra
