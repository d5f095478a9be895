/*
 * Generates a fresh P-256 test CA and a localhost server certificate signed by it, and returns
 * both certificates and the server key as PEM text. makeCertificate builds either kind: a null
 * issuer makes the certificate self-issued. Extensions are added with the issuer in context, so
 * key identifiers can refer to it. Every OpenSSL object is held in a unique_ptr with Deleter, so
 * an early return after a failed step frees what was made. create reports the first failing stage
 * with OpenSSL's error text through error, and never writes out the CA key.
 */
#include "devservice/DevCertificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace lumra {

namespace {

// One functor with an overload for each OpenSSL type, so each unique_ptr alias frees its object
// with the matching *_free call.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;

// Thirty days. Certificates are valid from one hour before creation until this many seconds after
// it.
constexpr long kValiditySeconds = 30L * 24 * 3600;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // Having the issuer in the context lets "keyid:always" copy the issuer's subject key identifier,
  // while "hash" computes the subject's own.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // Fails when the value text does not parse for nid. X509_add_ext adds a copy, so ext can be
  // freed here.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for key with the given subject, issued by issuer (itself when null) and
// signed with signingKey; extensions are (nid, value) pairs.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* signingKey,
                        std::initializer_list<std::pair<int, const char*>> extensions) {
  CertPtr cert(X509_new());
  std::unique_ptr<BIGNUM, Deleter> serial(BN_new());
  // Version value 2 means X.509 v3, which extensions need. The serial is 120 random bits, so two
  // runs practically never share one.
  if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, text("Lumra devservice"), -1, -1, 0) !=
          1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text(commonName), -1, -1, 0) != 1) {
    return nullptr;
  }
  // With no issuer the certificate names itself, which makes the CA self-signed because its
  // signingKey is its own key.
  X509* issuerCert = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)) != 1) return nullptr;
  // Extensions go in in the listed order. The server's authority key identifier relies on the CA's
  // subject key identifier, which the CA got through "hash".
  for (const auto& [nid, value] : extensions) {
    if (!addExtension(cert.get(), issuerCert, nid, value)) return nullptr;
  }
  // Signing comes last, since any later change to the certificate would invalidate the SHA-256
  // signature.
  if (X509_sign(cert.get(), signingKey, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

template <typename Write>
std::string toPEM(Write write) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
  // An empty string signals failure, and create checks for it.
  if (!bio || !write(bio.get())) return {};
  char* data = nullptr;
  // The memory BIO still owns data, so it is copied into the string before the BIO is freed.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<DevCertificates> DevCertificates::create(Error* error) {
  auto failure = [&](const char* what) -> std::optional<DevCertificates> {
    char detail[256] = "";
    // Takes the oldest queued OpenSSL error, then clears the queue so a later failure does not
    // report it.
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    ERR_clear_error();
    SetError(error,
             Error::withDescription("DevServiceErrorDomain", 1, std::string(what) + ": " + detail));
    return std::nullopt;
  };
  KeyPtr caKey(EVP_EC_gen("P-256"));
  KeyPtr serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return failure("cannot make keys");
  CertPtr ca = makeCertificate(caKey.get(), "Lumra devservice test CA", nullptr, caKey.get(),
                               {{NID_basic_constraints, "critical,CA:TRUE"},
                                {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                {NID_subject_key_identifier, "hash"}});
  if (!ca) return failure("cannot make the CA certificate");
  CertPtr server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(),
                                   {{NID_basic_constraints, "critical,CA:FALSE"},
                                    {NID_key_usage, "critical,digitalSignature"},
                                    {NID_ext_key_usage, "serverAuth"},
                                    {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                                    {NID_subject_key_identifier, "hash"},
                                    {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return failure("cannot make the server certificate");

  DevCertificates out;
  out.caCertificatePEM = toPEM([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()) == 1; });
  out.serverCertificatePEM =
      toPEM([&](BIO* b) { return PEM_write_bio_X509(b, server.get()) == 1; });
  out.serverKeyPEM = toPEM([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  if (out.caCertificatePEM.empty() || out.serverCertificatePEM.empty() ||
      out.serverKeyPEM.empty()) {
    return failure("cannot write PEM");
  }
  return out;
}

}  // namespace lumra
