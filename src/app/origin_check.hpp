#pragma once
// The origin test of the /ws handshake: only pages served from this server's
// own address may open a browser connection.

#include <optional>
#include <string_view>

namespace tidewharf {

// `origin` and `host` are the request's Origin and Host header values (absent
// when the header is missing); `listen_host` is the --host value.
//
// Passes when there is no Origin (clients that are not browsers send none).
// Otherwise the Origin must be an http or https URI with nothing after the
// authority but an optional "/", and its host and port must equal the Host
// header's (addresses compared as addresses, names ignoring letter case,
// missing ports defaulting to the Origin scheme's). In addition the Host must
// name an IP address, "localhost" or the listen host: a page of any other
// name that resolves to this machine (DNS rebinding) would otherwise match
// itself.
bool origin_matches_host(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                         std::string_view listen_host);

}  // namespace tidewharf
