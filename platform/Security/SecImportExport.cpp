/*
 * Turns PKCS#12 bytes into a single identity item: parse the container, prove the passphrase by
 * its MAC, then extract key, certificate and extra certificates with OpenSSL. Each path out after
 * parsing begins clears OpenSSL's error queue, so failures here leave no errors behind for later
 * OpenSSL calls.
 */
#include "platform/Security/SecImportExport.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace lumra {

OSStatus SecPKCS12Import(const Data& pkcs12Data, const Value::Dictionary& options,
                         std::vector<SecPKCS12ImportItem>* items) {
  if (!items) return errSecParam;
  std::string passphrase;
  // No passphrase option means the empty passphrase; a non-string one is refused before any bytes
  // are parsed.
  if (const Value* value = options.find(kSecImportExportPassphrase)) {
    const std::string* text = value->string();
    if (!text) return errSecParam;
    passphrase = *text;
  }
  const unsigned char* p = pkcs12Data.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pkcs12Data.size()));
  if (!p12) {
    ERR_clear_error();
    return errSecDecode;
  }
  // The integrity check proves the passphrase before anything is decrypted with it.
  if (PKCS12_mac_present(p12) &&
      !PKCS12_verify_mac(p12, passphrase.data(), static_cast<int>(passphrase.size()))) {
    PKCS12_free(p12);
    ERR_clear_error();
    return errSecAuthFailed;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const int parsed = PKCS12_parse(p12, passphrase.c_str(), &key, &cert, &chain);
  PKCS12_free(p12);
  OSStatus status = errSecDecode;
  // No key, no certificate, or a key that does not match the certificate leaves the errSecDecode
  // set above.
  if (parsed && key && cert && X509_check_private_key(cert, key)) {
    SecPKCS12ImportItem item;
    item.identity =
        std::make_shared<const SecIdentity>(std::make_shared<const SecCertificate>(cert), key);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
      item.certChain.push_back(std::make_shared<const SecCertificate>(sk_X509_value(chain, i)));
    }
    int length = 0;
    if (unsigned char* alias = X509_alias_get0(cert, &length); alias && length > 0) {
      item.label =
          std::string(reinterpret_cast<const char*>(alias), static_cast<std::size_t>(length));
    }
    // items ends up holding just this one identity; on any failure it is left as the caller passed
    // it.
    items->clear();
    items->push_back(std::move(item));
    status = errSecSuccess;
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(chain, X509_free);
  ERR_clear_error();
  return status;
}

}  // namespace lumra
