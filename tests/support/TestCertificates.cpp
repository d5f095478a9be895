/*
 * Builds a throwaway certificate authority with OpenSSL and issues server certificates signed by
 * it, written as PEM files into a folder. The constructor makes a P-256 key and a self-signed CA
 * certificate valid from a day ago for ten years, writes only the certificate to caFile_, and
 * keeps key and certificate behind opaque pointers that the destructor frees. issue() makes a
 * fresh key for each leaf, signs the leaf with the CA key and writes certificate and key to
 * separate files. serial_ counts up across the authority and its leaves.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace lumra::test {

namespace {

EVP_PKEY* NewKey() {
  // The caller owns the returned key and must free it.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets extension values refer to the certificates; for the CA, issuer and subject
  // are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial, long notBeforeDays,
                     long notAfterDays) {
  X509* cert = X509_new();
  // Version value 2 is X.509 v3, the version that carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Days are turned into seconds from now: -1 gives a start 86400 seconds ago.
  X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfterDays * 86400L);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

void WritePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& folder,
                                                   const std::string& commonName)
    : folder_(folder), caFile_(folder + "/" + commonName + "-ca.pem") {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCertificate(key, commonName, serial_++, -1, 3650);
  // Self-signed: the issuer name is its own subject, and it is signed with its own key below.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  // Only the certificate goes to the file; the key stays in memory for issue().
  WritePEM(caFile_, cert, nullptr);
  key_ = key;
  cert_ = cert;
}

TestCertificateAuthority::~TestCertificateAuthority() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
  X509_free(static_cast<X509*>(cert_));
}

TestCertificateAuthority::Leaf TestCertificateAuthority::issue(
    const std::string& fileStem, const std::vector<std::string>& dnsNames,
    const std::vector<std::string>& ipAddresses, long notBeforeDays, long notAfterDays) {
  auto* caKey = static_cast<EVP_PKEY*>(key_);
  auto* caCert = static_cast<X509*>(cert_);
  EVP_PKEY* key = NewKey();
  // The common name is the first DNS name, or fileStem when there is none.
  X509* cert = NewCertificate(key, dnsNames.empty() ? fileStem : dnsNames.front(), serial_++,
                              notBeforeDays, notAfterDays);
  X509_set_issuer_name(cert, X509_get_subject_name(caCert));
  std::string sans;
  for (const std::string& n : dnsNames) sans += (sans.empty() ? "DNS:" : ",DNS:") + n;
  for (const std::string& ip : ipAddresses) sans += (sans.empty() ? "IP:" : ",IP:") + ip;
  if (!sans.empty()) AddExtension(cert, caCert, NID_subject_alt_name, sans);
  AddExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
  X509_sign(cert, caKey, EVP_sha256());
  // The files are folder/stem-cert.pem and folder/stem-key.pem.
  Leaf leaf{folder_ + "/" + fileStem + "-cert.pem", folder_ + "/" + fileStem + "-key.pem"};
  WritePEM(leaf.certificateFile, cert, nullptr);
  WritePEM(leaf.keyFile, nullptr, key);
  // The leaf lives on only in its files.
  X509_free(cert);
  EVP_PKEY_free(key);
  return leaf;
}

}  // namespace lumra::test
