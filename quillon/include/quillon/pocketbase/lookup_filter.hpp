#pragma once

// The filters that look post records up by PDA, or by the time of their post. A PDA goes into a
// filter as it is, inside quotes, so only the base58 text of a 32-byte key is let in: it holds
// letters and digits only and cannot close the quotes or otherwise change the filter. The same
// holds for a record id: only letters, digits, "_" and "-" are let in.

#include <cstddef>
#include <cstdint>
#include <optional>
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
// The most records one page holds (perPage is clamped to it).
inline constexpr std::size_t kMaxPerPage = 1000;

// "pda='<pda>'", or an error when `pda` is not the base58 text of a 32-byte key.
[[nodiscard]] Result<std::string> pda_filter(std::string_view pda);

// One list request's share of a batch: its filter matches the record of any of its PDAs.
struct LookupFilter {
  std::string filter;
  std::span<const std::string> pdas;
};

// "last_posted_unix>=<since_unix>", and "&&id>'<after_id>'" with an id: the records posted at or
// after that time, past that id in id order. An error when `after_id` holds anything but ASCII
// letters, digits, "_" and "-", or nothing.
[[nodiscard]] Result<std::string> posted_since_filter(std::int64_t since_unix,
                                                      const std::optional<std::string>& after_id);

// Splits `pdas` into as few filters as PocketBase's limits allow, in order, each as long as
// they let it be. Fails, before any filter is made, when a PDA is not key text.
[[nodiscard]] Result<std::vector<LookupFilter>> lookup_filters(std::span<const std::string> pdas);

}  // namespace quillon::pocketbase
