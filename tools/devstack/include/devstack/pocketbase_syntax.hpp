#pragma once

// The two bits of PocketBase's text syntax the stand-in understands: CREATE INDEX definitions
// of collections, and record filters of the form field='value'.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devstack::pb {

struct IndexColumn {
  std::string name;
  std::string collate;  // empty, or a collation name
  std::string sort;     // empty, "ASC" or "DESC"
  friend bool operator==(const IndexColumn&, const IndexColumn&) = default;
};

struct Index {
  bool unique = false;
  bool if_not_exists = false;
  std::string name;
  std::string table;
  std::vector<IndexColumn> columns;
};

// Parses CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON table (column [COLLATE c] [ASC|DESC], ...)
// with names quoted by `, ", ', [] or bare. Every name must be a word (`^\w+$`), which is what
// makes the definition safe to rebuild into SQL. Anything else, expressions and WHERE clauses
// included, is refused (nullopt): the stand-in answers it as an invalid index expression.
[[nodiscard]] std::optional<Index> parse_index(std::string_view sql);

// The definition in PocketBase's own spelling, e.g. CREATE UNIQUE INDEX `idx` ON `x` (`pda`).
[[nodiscard]] std::string build_index(const Index& index);

// True when both indexes cover the same columns in the same way (names and tables aside).
[[nodiscard]] bool same_definition(const Index& a, const Index& b);

struct FieldFilter {
  std::string field;
  std::string value;
};

// Parses `field='value'` or `field="value"`, with optional spaces around "=", where a backslash
// before the enclosing quote stands for that quote and any other backslash is kept as it is.
// Anything else is not supported (nullopt).
[[nodiscard]] std::optional<FieldFilter> parse_filter(std::string_view filter);

}  // namespace devstack::pb
