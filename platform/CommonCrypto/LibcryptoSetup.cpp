/*
 * Runs the one-time libcrypto and libssl setup under std::call_once. It loads the configuration,
 * then walks each kind of provided algorithm with a callback that does nothing, so that the walk
 * makes libcrypto fetch and store every method on this thread.
 */
#include "platform/CommonCrypto/LibcryptoSetup.h"

#include <openssl/core.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <mutex>

namespace lumra {

namespace {

// One empty callback per method type, matching the signature each do_all_provided call expects.
template <typename Method>
void LibcryptoSetupIgnore(Method*, void*) {}

}  // namespace

void LibcryptoSetUp() {
  // With call_once, a second caller waits until the first has finished the whole setup.
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    EVP_MD_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_MD>, nullptr);
    EVP_MAC_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_MAC>, nullptr);
    EVP_CIPHER_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_CIPHER>, nullptr);
    EVP_KDF_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_KDF>, nullptr);
    EVP_KEYMGMT_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_KEYMGMT>, nullptr);
    EVP_KEYEXCH_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_KEYEXCH>, nullptr);
    EVP_SIGNATURE_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_SIGNATURE>, nullptr);
    EVP_ASYM_CIPHER_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_ASYM_CIPHER>, nullptr);
    EVP_KEM_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_KEM>, nullptr);
    EVP_RAND_do_all_provided(nullptr, LibcryptoSetupIgnore<EVP_RAND>, nullptr);
    OSSL_DECODER_do_all_provided(nullptr, LibcryptoSetupIgnore<OSSL_DECODER>, nullptr);
    // The decoders of keys and certificates, as loading the trusted certificates uses them.
    EVP_PKEY* none = nullptr;
    // The context is freed at once: asking for it is what builds the PEM key decoders.
    OSSL_DECODER_CTX_free(
        OSSL_DECODER_CTX_new_for_pkey(&none, "PEM", nullptr, nullptr, 0, nullptr, nullptr));
  });
}

}  // namespace lumra
