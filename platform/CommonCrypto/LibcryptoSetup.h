#pragma once

namespace lumra {

// Sets libcrypto and libssl up once per process, on the calling thread: their configuration,
// and every algorithm of the default provider (digests, MACs, ciphers, key types, certificate
// decoders) constructed into the provider's method store. OpenSSL 3.0 builds these on first use,
// and two threads doing so at once (a TLS context loading the trusted certificates on a network
// thread while the main thread computes its first HMAC) can free a method the other is using.
// Every libcrypto user of the platform calls this first; PlatformInit calls it before any
// thread starts.
void LibcryptoSetUp();

}  // namespace lumra
