#include <openssl/crypto.h>
#include <openssl/ssl.h>

// By default libcrypto frees its tables from an atexit handler. A network thread still in a
// handshake when the process ends then reads freed memory. Freeing memory of a process that is
// ending buys nothing, so the handler is never registered: this runs at load, before anything
// else in the process touches OpenSSL (the first initialisation decides). The build keeps this
// file in every executable that links the platform layer.
extern "C" [[gnu::constructor]] void lumra_openssl_process_setup() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
