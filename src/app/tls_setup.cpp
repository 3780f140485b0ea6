#include "app/tls_setup.hpp"

#include <filesystem>

#include "app/self_signed_certificate.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/limits.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {
namespace {

// A certificate chain or a key is a few kilobytes: the file is read whole,
// within a bound. A device (/dev/zero would never end) or a FIFO (which
// could keep the start waiting for good) is refused as it is opened; a
// directory fails its first read, as it always did.
Result<std::string> read_whole_file(const std::string& path) {
  const auto failed = [&path](Error cause) {
    const ErrorKind kind = cause.kind();
    return Error("failed to read from file `" + utf8_lossy(path) + "`", kind).caused_by(std::move(cause));
  };
  auto file = platform::ReadOnlyFile::open_without_waiting(std::filesystem::path(path));
  if (!file) return failed(std::move(file).error());
  auto info = file->info();
  if (!info) return failed(std::move(info).error());
  if (!info->is_regular && !info->is_directory) {
    return failed(Error(std::string(platform::kNotRegularFile), ErrorKind::InvalidInput));
  }
  // Read a piece at a time, so that a bound set far higher costs only what
  // the file holds.
  constexpr std::size_t kPiece = 64 * 1024;
  const std::size_t bound = limit_bytes("tls_file_bytes");
  std::string contents;
  for (;;) {
    auto read = file->append_up_to(contents, kPiece);
    if (!read) return failed(std::move(read).error());
    if (contents.size() > bound) {
      return failed(Error("The file holds more than " + size_text(bound) + ".",
                          ErrorKind::InvalidInput));
    }
    if (*read < kPiece) return contents;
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
