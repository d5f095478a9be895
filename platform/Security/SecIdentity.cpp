/*
 * Wraps OpenSSL certificate and private-key objects in shared, immutable holders whose lifetime
 * follows OpenSSL reference counts: each constructor takes a reference of its own and each
 * destructor drops it.
 */
#include "platform/Security/SecIdentity.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace lumra {

SecCertificate::SecCertificate(X509* cert) : cert_(cert) { X509_up_ref(cert_); }

SecCertificate::~SecCertificate() { X509_free(cert_); }

std::shared_ptr<const SecCertificate> SecCertificate::createWithData(const Data& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return nullptr;
  auto certificate = std::make_shared<const SecCertificate>(cert);
  // The wrapper has taken its own reference, so the one d2i_X509 handed back is dropped here; the
  // X509 lives on while any shared pointer holds the wrapper.
  X509_free(cert);
  return certificate;
}

Data SecCertificate::copyData() const {
  // A first call with no buffer only measures the encoding; the second writes exactly that many
  // bytes into der.
  const int length = i2d_X509(cert_, nullptr);
  if (length <= 0) return {};
  Data der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(cert_, &p);
  return der;
}

std::string SecCertificate::subjectSummary() const {
  X509_NAME* subject = X509_get_subject_name(cert_);
  char name[256] = {0};
  if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) > 0) return name;
  char* line = X509_NAME_oneline(subject, nullptr, 0);
  std::string summary = line ? line : "";
  OPENSSL_free(line);
  return summary;
}

SecIdentity::SecIdentity(SecCertificateRef certificate, EVP_PKEY* privateKey)
    : certificate_(std::move(certificate)), key_(privateKey) {
  EVP_PKEY_up_ref(key_);
}

SecIdentity::~SecIdentity() { EVP_PKEY_free(key_); }

}  // namespace lumra
