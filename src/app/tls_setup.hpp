#pragma once
// prepare_tls: decides from the command line whether the server speaks HTTPS
// and builds the one TLS configuration that every connection shares: from a
// certificate file and a key file, from a certificate generated in memory,
// or none for plain HTTP.

#include <string_view>

#include "app/tls_server_context.hpp"
#include "app/server_options.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// A null context means plain HTTP. File reads, the generation and the
// configuration builds run on the blocking pool. The failure is the run's
// failure with its sentence ("Could not load the TLS certificate and private
// key.", "TLS certificate generation failed.", "Could not prepare the
// generated TLS certificate and private key.") or the generator's own error.
Task<Result<TlsContext>> prepare_tls(ServerOptions options);

// "https" with a TLS configuration, else "http": the scheme of the URLs in
// the listening log.
std::string_view url_scheme(const TlsContext& tls) noexcept;

}  // namespace tidewharf
