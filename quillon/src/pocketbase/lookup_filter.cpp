#include "quillon/pocketbase/lookup_filter.hpp"

#include <algorithm>

#include "sdk/pubkey.hpp"
#include "text/ascii.hpp"

namespace quillon::pocketbase {

Result<std::string> pda_filter(std::string_view pda) {
  if (!sdk::Pubkey::from_str(pda)) {
    // Refused before it is asked: no later cycle makes such a PDA fit.
    return fail(ErrorCode::kRejected,
                "PDA is not the base58 text of a key, so it is kept out of PocketBase's filter");
  }
  return "pda='" + std::string(pda) + "'";
}

Result<std::string> posted_since_filter(std::int64_t since_unix,
                                        const std::optional<std::string>& after_id) {
  std::string filter = "last_posted_unix>=" + std::to_string(since_unix);
  if (!after_id) return filter;
  const bool plain = !after_id->empty() && std::ranges::all_of(*after_id, [](char c) {
    return text::is_ascii_alphanumeric(c) || c == '_' || c == '-';
  });
  if (!plain) {
    return fail(
        "record id holds characters other than letters, digits, \"_\" and \"-\", so it "
        "is kept out of PocketBase's filter");
  }
  return filter + "&&id>'" + *after_id + "'";
}

namespace {

constexpr std::string_view kOr = "||";
// "pda='" and "'" around the shortest key text (32 characters, all of them "1").
constexpr std::size_t kShortestExpression = 6 + 32;
// So a filter of key texts reaches the length limit long before the expression limit.
static_assert(kMaxFilterLength / (kShortestExpression + kOr.size()) + 1 < kMaxFilterExpressions);

}  // namespace

Result<std::vector<LookupFilter>> lookup_filters(std::span<const std::string> pdas) {
  std::vector<LookupFilter> filters;
  std::size_t first = 0;
  std::string filter;
  for (std::size_t i = 0; i < pdas.size(); ++i) {
    auto one = pda_filter(pdas[i]);
    if (!one) return std::unexpected(std::move(one.error()));
    if (!filter.empty() && filter.size() + kOr.size() + one->size() > kMaxFilterLength) {
      filters.push_back({std::move(filter), pdas.subspan(first, i - first)});
      filter.clear();
      first = i;
    }
    if (!filter.empty()) filter += kOr;
    filter += *one;
  }
  if (!filter.empty()) filters.push_back({std::move(filter), pdas.subspan(first)});
  return filters;
}

}  // namespace quillon::pocketbase
