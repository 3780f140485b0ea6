#include "app/tls_setup.hpp"

#include <cerrno>
#include <cstdio>

#include "app/self_signed_certificate.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {
namespace {

Error read_failure(const std::string& path, int error_number) {
  const boost::system::error_code code(error_number, boost::system::system_category());
  return Error("failed to read from file `" + utf8_lossy(path) + "`", error_kind_of(code))
      .caused_by(Error::from_code(code));
}

Result<std::string> read_whole_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return read_failure(path, errno);
  std::string contents;
  char chunk[16384];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    contents.append(chunk, got);
    if (got < sizeof chunk) {
      if (std::ferror(file.get())) return read_failure(path, errno);
      return contents;
    }
  }
}

Result<TlsContext> load_from_files(const std::string& cert_path, const std::string& key_path) {
  auto chain = read_whole_file(cert_path);
  if (!chain) return std::move(chain).error();
  auto key = read_whole_file(key_path);
  if (!key) return std::move(key).error();
  return build_tls_server_context(*chain, *key);
}

Task<Result<TlsContext>> prepare_from_files(std::string cert_path, std::string key_path) {
  // Jobs are named locals: a lambda temporary inside a co_await expression
  // is destroyed twice by g++ 12.
  auto job = [cert_path, key_path] { return load_from_files(cert_path, key_path); };
  auto loaded = co_await run_blocking(std::move(job));
  if (!loaded) {
    co_return Error("Could not load the TLS certificate and private key.").caused_by(std::move(loaded).error());
  }
  co_return loaded;
}

Task<Result<TlsContext>> prepare_self_signed(std::string host) {
  auto generate = [names = self_signed_names(host)] { return generate_self_signed_certificate(names); };
  auto generated = co_await run_blocking(std::move(generate));
  if (!generated) co_return std::move(generated).error();

  auto build = [pem = std::move(*generated)] {
    return build_tls_server_context(pem.certificate_pem, pem.private_key_pem);
  };
  auto built = co_await run_blocking(std::move(build));
  if (!built) {
    co_return Error("Could not prepare the generated TLS certificate and private key.")
        .caused_by(std::move(built).error());
  }
  co_return built;
}

}  // namespace

Task<Result<TlsContext>> prepare_tls(ServerOptions options) {
  if (options.tls_cert && options.tls_key) co_return co_await prepare_from_files(*options.tls_cert, *options.tls_key);
  if (options.tls_self_signed) co_return co_await prepare_self_signed(options.host);
  co_return TlsContext{};
}

std::string_view url_scheme(const TlsContext& tls) noexcept { return tls ? "https" : "http"; }

}  // namespace tidewharf
