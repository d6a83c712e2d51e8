#include "http/status.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <string>
#include <utility>

namespace http {
namespace {

namespace beast = boost::beast::http;

// The phrases are those of the IANA HTTP status code registry, with RFC 9110's names where it
// renamed them. Beast's table gives the same text for every other code; these are ours: Beast
// lacks 103, 418 and 425, and keeps the names 413 and 422 had before RFC 9110.
constexpr std::array<std::pair<int, std::string_view>, 5> kRegistryOnly = {{
    {103, "Early Hints"},
    {413, "Content Too Large"},
    {418, "I'm a teapot"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
}};

// Codes Beast names that the registry leaves unassigned.
constexpr std::array<int, 3> kUnregistered = {444, 499, 599};

// Beast's text for a code it does not know.
constexpr std::string_view kBeastUnknown = "<unknown-status>";

}  // namespace

std::optional<std::string_view> reason_phrase(int status) {
  for (const auto& [code, phrase] : kRegistryOnly) {
    if (code == status) return phrase;
  }
  if (status < 100 || status > 599 || std::ranges::count(kUnregistered, status) != 0) {
    return std::nullopt;
  }
  const auto beast_phrase = beast::obsolete_reason(static_cast<beast::status>(status));
  const std::string_view phrase(beast_phrase.data(), beast_phrase.size());
  if (phrase == kBeastUnknown) return std::nullopt;
  return phrase;
}

std::string status_text(int status) {
  std::string text = std::to_string(status);
  text += ' ';
  text += reason_phrase(status).value_or("<unknown status code>");
  return text;
}

}  // namespace http
