/*
 * Turns OpenSSL's queued errors into one Error, preferring the short reason text.
 */
#include "app/openssl_handles.hpp"

#include <openssl/err.h>

namespace tidewharf::openssl {

Error take_error(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  // Emptying the queue keeps old entries from being blamed for a later failure.
  ERR_clear_error();
  if (code == 0) return Error(std::string(fallback));
  const char* reason = ERR_reason_error_string(code);
  if (reason == nullptr) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return Error(text);
  }
  return Error(reason);
}

}  // namespace tidewharf::openssl
