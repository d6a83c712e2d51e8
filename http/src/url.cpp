#include "http/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstddef>
#include <cstdio>

#include "text/ascii.hpp"

namespace http {
namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kHiddenPath = "/***";

// What an HTML form leaves as it is (application/x-www-form-urlencoded): letters, digits and
// "-._*". A space becomes "+"; everything else, "~" too, becomes %XX.
constexpr boost::urls::grammar::lut_chars kFormChars =
    boost::urls::grammar::alnum_chars + boost::urls::grammar::lut_chars("-._*");

bool is_scheme_char(char c) {
  return text::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !text::is_ascii_alpha(text.front())) return false;
  for (char c : text) {
    if (!is_scheme_char(c)) return false;
  }
  return true;
}

// Writes "name=***" for every "name=value" pair; a pair without a value carries no secret.
void append_masked_query(std::string& out, std::string_view query) {
  for (;;) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq + 1 == pair.size()) {
      out += pair;
    } else {
      out += pair.substr(0, eq + 1);
      out += kMask;
    }
    if (amp == std::string_view::npos) return;
    out += '&';
    query.remove_prefix(amp + 1);
  }
}

void append_masked_authority(std::string& out, std::string_view authority) {
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    out += authority;
    return;
  }
  std::string_view userinfo = authority.substr(0, at);
  std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    out += userinfo;
  } else {
    out += userinfo.substr(0, colon + 1);
    out += kMask;
  }
  out += authority.substr(at);
}

// Where a URL quoted inside some text ends: at white space, a quote or an angle bracket.
bool ends_quoted_url(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  // Authority and path end at the first "?" or "#", as a URL parser reads them.
  std::size_t hash = url.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : url.substr(hash + 1);
  std::string_view rest = url.substr(0, hash);
  std::size_t question = rest.find('?');
  bool has_query = question != std::string_view::npos;
  std::string_view query = has_query ? rest.substr(question + 1) : "";
  rest = rest.substr(0, question);

  if (std::size_t separator = rest.find("://");
      separator != std::string_view::npos && is_scheme(rest.substr(0, separator))) {
    out += rest.substr(0, separator + 3);
    rest.remove_prefix(separator + 3);
    std::size_t slash = rest.find('/');
    append_masked_authority(out, rest.substr(0, slash));
    rest = slash == std::string_view::npos ? "" : rest.substr(slash);
    // Providers put keys in the path too ("/v2/<key>"): only a bare "/" is shown.
    if (rest.size() > 1) rest = kHiddenPath;
  }
  out += rest;
  if (has_query) {
    out += '?';
    append_masked_query(out, query);
  }
  if (!fragment.empty()) {
    out += '#';
    out += kMask;
  }
  return out;
}

std::string redact_urls_in(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while ((search = text.find("://", search)) != std::string_view::npos) {
    std::size_t begin = search;
    while (begin > copied && is_scheme_char(text[begin - 1]))
      --begin;
    std::size_t end = search + 3;
    while (end < text.size() && !ends_quoted_url(text[end]))
      ++end;
    if (!is_scheme(text.substr(begin, search - begin))) {
      search += 3;
      continue;
    }
    out += text.substr(copied, begin - copied);
    out += redact_url(text.substr(begin, end - begin));
    copied = end;
    search = end;
  }
  out += text.substr(copied);
  return out;
}

bool is_plain_http_off_loopback(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() ||
      !text::equals_ignoring_case(url.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  const std::string name = text::ascii_lower(host);
  if (name == "localhost" || name.ends_with(".localhost") || name == "[::1]") return false;
  // 127.0.0.0/8 written as a dotted quad; any other form is taken for a name.
  unsigned parts[4] = {};
  char end = 0;
  if (std::sscanf(name.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &end) == 4 &&
      parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256) {
    return false;
  }
  return !host.empty();
}

std::string trim_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/'))
    base_url.remove_suffix(1);
  return std::string(base_url);
}

std::string form_encode(std::string_view text) {
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  return boost::urls::encode(text, kFormChars, options);
}

std::string encode_path_segment(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

}  // namespace http
