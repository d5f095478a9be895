#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Error.h"

namespace lumra {

// A throw-away certificate authority and one server certificate it signed, made fresh for each
// devservice so that clients can validate TLS exactly as they do against the real hosts: they
// trust the CA certificate and check the server's name.
struct DevCertificates {
  // The CA's certificate (CA:TRUE), PEM.
  std::string caCertificatePEM;
  // The server certificate (subject alternative names DNS:localhost, IP:127.0.0.1, IP:::1,
  // server authentication), PEM.
  std::string serverCertificatePEM;
  // The server certificate's private key, PEM (unencrypted: it lives only in memory).
  std::string serverKeyPEM;

  // Makes new P-256 keys and both certificates (SHA-256 signatures, valid from an hour ago for
  // 30 days). nullopt with an error when OpenSSL fails.
  static std::optional<DevCertificates> create(Error* error = nullptr);
};

}  // namespace lumra
