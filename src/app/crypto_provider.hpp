#pragma once
// The process-wide cryptographic provider of the TLS library.

namespace tidewharf {

// Installs the TLS library's default provider unless one is installed
// already (for example by the system's OpenSSL configuration), in which case
// that one is kept. Idempotent; never fails.
void install_crypto_provider() noexcept;

}  // namespace tidewharf
