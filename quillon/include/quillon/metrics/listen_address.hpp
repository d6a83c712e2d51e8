#pragma once

// Where the metrics endpoint listens, as given in --metrics-listen: "host:port", with an IPv6
// literal in brackets ("[::1]:9464"). The host may also be a name, looked up when the listener is
// bound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::metrics {

struct ListenAddress {
  // Without the brackets of an IPv6 literal.
  std::string host;
  std::uint16_t port = 0;

  // The address as the operator wrote it: "127.0.0.1:9464", "[::1]:9464".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// Accepts "host:port" with a port from 1 to 65535 in decimal digits, where host is an IPv4
// literal or a name (letters, digits, "-", "." and "_"), or an IPv6 literal in brackets. Anything
// else (no port, an empty host, a bare IPv6 literal, blanks, a scheme or path) yields nothing.
[[nodiscard]] std::optional<ListenAddress> parse_listen_address(std::string_view text);

}  // namespace quillon::metrics
