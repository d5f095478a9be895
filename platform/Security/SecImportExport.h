#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"
#include "platform/Security/SecBase.h"
#include "platform/Security/SecIdentity.h"

namespace lumra {

// The option naming the passphrase of a PKCS#12 file (a string).
inline constexpr const char* kSecImportExportPassphrase = "passphrase";

// One identity found in a PKCS#12 file, with the platform's item keys as fields.
struct SecPKCS12ImportItem {
  SecIdentityRef identity;                   // kSecImportItemIdentity
  std::vector<SecCertificateRef> certChain;  // kSecImportItemCertChain: the other certificates
  std::optional<std::string> label;          // kSecImportItemLabel: the file's friendly name
};

// Reads the identities of a PKCS#12 file, decrypted with the options' passphrase. errSecSuccess
// with the items filled; errSecAuthFailed for a wrong passphrase (the file's integrity check
// fails); errSecDecode for bytes that are no PKCS#12 file or hold no private key with its
// certificate; errSecParam without items or with a passphrase that is not a string.
OSStatus SecPKCS12Import(const Data& pkcs12Data, const Value::Dictionary& options,
                         std::vector<SecPKCS12ImportItem>* items);

}  // namespace lumra
