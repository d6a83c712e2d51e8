#include "quillon/metrics/listen_address.hpp"

#include <algorithm>
#include <boost/asio/ip/address_v6.hpp>

#include "quillon/config/whole_number.hpp"
#include "text/ascii.hpp"

namespace quillon::metrics {
namespace {

std::optional<std::uint16_t> port_number(std::string_view text) {
  const auto value = whole_number(text, 1, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

bool host_name_character(char c) {
  return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string ListenAddress::text() const {
  const std::string shown = host.contains(':') ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint16_t> port = port_number(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);

  if (host.starts_with('[')) {
    if (host.size() < 3 || !host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
    boost::system::error_code invalid;
    (void)boost::asio::ip::make_address_v6(std::string(host), invalid);
    // A zone ("fe80::1%eth0") is accepted by the parser, but names an interface this check
    // cannot see; keep to plain literals.
    if (invalid || host.contains('%')) return std::nullopt;
    return ListenAddress{.host = std::string(host), .port = *port};
  }
  if (host.empty() || !std::ranges::all_of(host, host_name_character)) return std::nullopt;
  return ListenAddress{.host = std::string(host), .port = *port};
}

}  // namespace quillon::metrics
