#include "app/crypto_provider.hpp"

#include <openssl/provider.h>
#include <openssl/ssl.h>

namespace tidewharf {

void install_crypto_provider() noexcept {
  // Loading the configuration installs whatever providers it names.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  bool any_loaded = false;
  OSSL_PROVIDER_do_all(
      nullptr,
      [](OSSL_PROVIDER*, void* flag) {
        *static_cast<bool*>(flag) = true;
        return 0;  // one is enough
      },
      &any_loaded);
  if (!any_loaded) OSSL_PROVIDER_try_load(nullptr, "default", 1);
}

}  // namespace tidewharf
