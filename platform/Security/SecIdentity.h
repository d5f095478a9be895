#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace lumra {

// A certificate (SecCertificateRef): immutable, shared.
class SecCertificate {
 public:
  // Takes a reference of its own to cert.
  explicit SecCertificate(X509* cert);
  ~SecCertificate();
  SecCertificate(const SecCertificate&) = delete;
  SecCertificate& operator=(const SecCertificate&) = delete;

  // A certificate from its DER bytes, or nullptr when they are no certificate.
  static std::shared_ptr<const SecCertificate> createWithData(const Data& der);
  // The DER bytes (SecCertificateCopyData).
  Data copyData() const;
  // The subject's common name, or the one-line subject when it has none.
  std::string subjectSummary() const;
  X509* x509() const { return cert_; }

 private:
  X509* cert_;
};
using SecCertificateRef = std::shared_ptr<const SecCertificate>;

// A certificate with its private key (SecIdentityRef): what a TLS client or server presents to
// prove who it is. Immutable and shared, so the HTTP client and the HTTP server can hold the same
// one.
class SecIdentity {
 public:
  // Takes references of its own to both; the key must belong to the certificate.
  SecIdentity(SecCertificateRef certificate, EVP_PKEY* privateKey);
  ~SecIdentity();
  SecIdentity(const SecIdentity&) = delete;
  SecIdentity& operator=(const SecIdentity&) = delete;

  // SecIdentityCopyCertificate.
  const SecCertificateRef& certificate() const { return certificate_; }
  EVP_PKEY* privateKey() const { return key_; }

 private:
  SecCertificateRef certificate_;
  EVP_PKEY* key_;
};
using SecIdentityRef = std::shared_ptr<const SecIdentity>;

}  // namespace lumra
