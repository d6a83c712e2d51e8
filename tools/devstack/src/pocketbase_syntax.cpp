/*
 * Handles the two small syntaxes the store takes as text: CREATE INDEX statements and record
 * filters of the form field = 'value'. parse_index walks a statement with a Cursor and fills an
 * Index, which build_index turns back into SQL in one fixed layout and same_definition compares
 * with another. Text outside the accepted form gives nullopt, never a partial result.
 */
#include "devstack/pocketbase_syntax.hpp"

#include "devstack/pocketbase_wire.hpp"

namespace devstack::pb {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_word_char(char c) {
  return is_word(std::string_view(&c, 1));
}

// Holds a view that shrinks from the front as tokens are read, so the text must outlive it. A
// keyword or symbol that does not match takes nothing but spaces, which lets parse_index try
// optional words in turn. A failed name may have consumed text, so callers give up at that point.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  void skip_space() {
    while (!rest_.empty() && is_space(rest_.front()))
      rest_.remove_prefix(1);
  }

  [[nodiscard]] bool at_end() {
    skip_space();
    return rest_.empty();
  }

  // Consumes `word` (any case) when it stands on its own here.
  bool keyword(std::string_view word) {
    skip_space();
    if (rest_.size() < word.size() || !iequals(rest_.substr(0, word.size()), word)) return false;
    // The word must end here, so IF does not match the start of IFFY.
    if (rest_.size() > word.size() && is_word_char(rest_[word.size()])) return false;
    rest_.remove_prefix(word.size());
    return true;
  }

  bool symbol(char c) {
    skip_space();
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // A bare word, or one quoted SQL-style. Only words are accepted either way.
  std::optional<std::string> name() {
    skip_space();
    if (rest_.empty()) return std::nullopt;
    const char open = rest_.front();
    const char close = open == '[' ? ']' : open;
    std::string_view text;
    if (open == '`' || open == '"' || open == '\'' || open == '[') {
      // The first closing mark ends the name, as doubled quotes are not read as an escape.
      const std::size_t end = rest_.find(close, 1);
      if (end == std::string_view::npos) return std::nullopt;
      text = rest_.substr(1, end - 1);
      rest_.remove_prefix(end + 1);
    } else {
      std::size_t length = 0;
      while (length < rest_.size() && is_word_char(rest_[length]))
        ++length;
      text = rest_.substr(0, length);
      rest_.remove_prefix(length);
    }
    // Empty names fail here as well, whether from a pair of quotes or from a character that starts
    // no word.
    if (!is_word(text)) return std::nullopt;
    return std::string(text);
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<Index> parse_index(std::string_view sql) {
  Cursor cursor(sql);
  Index index;
  if (!cursor.keyword("CREATE")) return std::nullopt;
  index.unique = cursor.keyword("UNIQUE");
  if (!cursor.keyword("INDEX")) return std::nullopt;
  if (cursor.keyword("IF")) {
    if (!cursor.keyword("NOT") || !cursor.keyword("EXISTS")) return std::nullopt;
    index.if_not_exists = true;
  }
  auto name = cursor.name();
  if (!name || !cursor.keyword("ON")) return std::nullopt;
  auto table = cursor.name();
  if (!table || !cursor.symbol('(')) return std::nullopt;
  index.name = std::move(*name);
  index.table = std::move(*table);
  // At least one column is required and a comma demands another, so both () and (a,) are refused.
  do {
    auto column = cursor.name();
    if (!column) return std::nullopt;
    IndexColumn entry{.name = std::move(*column)};
    if (cursor.keyword("COLLATE")) {
      auto collation = cursor.name();
      if (!collation) return std::nullopt;
      entry.collate = std::move(*collation);
    }
    if (cursor.keyword("ASC")) {
      entry.sort = "ASC";
    } else if (cursor.keyword("DESC")) {
      entry.sort = "DESC";
    }
    index.columns.push_back(std::move(entry));
  } while (cursor.symbol(','));
  // Nothing may follow the closing bracket except spaces, so a WHERE clause or a semicolon makes
  // the whole text fail.
  if (!cursor.symbol(')') || !cursor.at_end()) return std::nullopt;
  return index;
}

std::string build_index(const Index& index) {
  std::string sql = "CREATE ";
  if (index.unique) sql += "UNIQUE ";
  sql += "INDEX ";
  if (index.if_not_exists) sql += "IF NOT EXISTS ";
  sql += "`" + index.name + "` ON `" + index.table + "` (";
  // A single column stays on one line, while several get a line each, indented by two spaces.
  const bool several = index.columns.size() > 1;
  if (several) sql += "\n  ";
  bool first = true;
  for (const IndexColumn& column : index.columns) {
    if (!first) sql += ",\n  ";
    first = false;
    sql += "`" + column.name + "`";
    // The collation goes in without quotes, so it has to be a plain word, as parse_index ensures
    // for what it reads.
    if (!column.collate.empty()) sql += " COLLATE " + column.collate;
    if (!column.sort.empty()) sql += " " + column.sort;
  }
  if (several) sql += "\n";
  sql += ")";
  return sql;
}

// Index name, table and IF NOT EXISTS do not count here. Column order does, and so does an
// explicit ASC against no sort order; case is ignored for collations but not for column names.
bool same_definition(const Index& a, const Index& b) {
  if (a.unique != b.unique || a.columns.size() != b.columns.size()) return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    const IndexColumn& x = a.columns[i];
    const IndexColumn& y = b.columns[i];
    if (x.name != y.name || !iequals(x.collate, y.collate) || x.sort != y.sort) return false;
  }
  return true;
}

// Accepts one comparison only: title = 'it\'s' gives the field title and the value it's.
std::optional<FieldFilter> parse_filter(std::string_view filter) {
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < filter.size() && is_space(filter[at]))
      ++at;
  };
  skip_space();
  const std::size_t field_start = at;
  while (at < filter.size() && is_word_char(filter[at]))
    ++at;
  FieldFilter result{.field = std::string(filter.substr(field_start, at - field_start))};
  if (result.field.empty()) return std::nullopt;
  skip_space();
  if (at >= filter.size() || filter[at] != '=') return std::nullopt;
  ++at;
  skip_space();
  if (at >= filter.size() || (filter[at] != '\'' && filter[at] != '"')) return std::nullopt;
  const char quote = filter[at++];
  bool closed = false;
  while (at < filter.size()) {
    const char c = filter[at++];
    if (c == quote) {
      closed = true;
      break;
    }
    // Only the quote that opened the value can be escaped; a backslash before another character
    // stays in the value.
    if (c == '\\' && at < filter.size() && filter[at] == quote) {
      result.value += quote;
      ++at;
    } else {
      result.value += c;
    }
  }
  skip_space();
  // The closing quote must end the filter apart from spaces, so a second condition joined with &&
  // is refused.
  if (!closed || at != filter.size()) return std::nullopt;
  return result;
}

}  // namespace devstack::pb
