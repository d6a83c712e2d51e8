#pragma once

// The filters that look post records up by PDA. A PDA goes into a filter as it is, inside
// quotes, so only the base58 text of a 32-byte key is let in: it holds letters and digits only
// and cannot close the quotes or otherwise change the filter.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/error.hpp"

namespace quillon::pocketbase {

// What PocketBase accepts in one list request, the same on 0.23.1 and 0.40.6 (measured against
// the servers; docs/operations.md): a filter of at most 3500 characters and 200 expressions.
// Past either, the request is refused with 400. One filter thus holds at most 67 PDAs of 44
// characters ("pda='<PDA>'" joined by "||"), 87 of the shortest key text (32): the length
// always binds first.
inline constexpr std::size_t kMaxFilterLength = 3500;
inline constexpr std::size_t kMaxFilterExpressions = 200;

// "pda='<pda>'", or an error when `pda` is not the base58 text of a 32-byte key.
[[nodiscard]] Result<std::string> pda_filter(std::string_view pda);

// One list request's share of a batch: its filter matches the record of any of its PDAs.
struct LookupFilter {
  std::string filter;
  std::span<const std::string> pdas;
};

// Splits `pdas` into as few filters as PocketBase's limits allow, in order, each as long as
// they let it be. Fails, before any filter is made, when a PDA is not key text.
[[nodiscard]] Result<std::vector<LookupFilter>> lookup_filters(std::span<const std::string> pdas);

}  // namespace quillon::pocketbase
