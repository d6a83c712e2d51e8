#include "quillon/config/setting_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ranges>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "quillon/config/file_text.hpp"
#include "quillon/config/setting.hpp"
#include "quillon/config/setting_tables.hpp"

namespace quillon {
namespace {

using setting::Setting;

// One row of the README's options table: | `--option <VALUE>` | `VARIABLE` | description |
struct Row {
  std::string option;
  std::string variable;
  std::string description;
};

std::string trimmed(std::string_view cell) {
  const auto first = cell.find_first_not_of(" `");
  if (first == std::string_view::npos) return "";
  return std::string(cell.substr(first, cell.find_last_not_of(" `") - first + 1));
}

// The table of `file` that begins with the line `header`: up to its last row.
std::string table_in(const char* file, std::string_view header) {
  const std::optional<std::string> text = read_file_text(file);
  if (!text) return "";
  std::size_t at = text->find(header);
  if (at == std::string::npos) return "";
  const std::size_t begin = at;
  while (at < text->size() && (*text)[at] == '|')
    at = text->find('\n', at) + 1;
  return text->substr(begin, at - begin);
}

// The cells of a three-column table's rows, after its header and the line under it.
std::vector<std::vector<std::string>> rows_of(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto piece : table | std::views::split('\n') | std::views::drop(2)) {
    const std::string_view line(piece.begin(), piece.end());
    std::vector<std::string> cells;
    for (std::size_t from = 1, bar; (bar = line.find('|', from)) != std::string_view::npos;
         from = bar + 1) {
      cells.push_back(trimmed(line.substr(from, bar - from)));
    }
    if (cells.size() == 3) rows.push_back(std::move(cells));
  }
  return rows;
}

// The README's options table as the setting table makes it.
std::vector<Row> readme_rows() {
  std::vector<Row> rows;
  for (auto& cells : rows_of(setting::readme_options_table()))
    rows.push_back({std::move(cells[0]), std::move(cells[1]), std::move(cells[2])});
  return rows;
}

// The operations guide's settings table as the setting table makes it, | `VARIABLE` | `--option` |
// description |, without the variables that are not settings of the table (the log filter,
// NO_COLOR).
std::vector<Row> guide_rows() {
  std::vector<Row> rows;
  for (auto& cells : rows_of(setting::guide_settings_table())) {
    if (!cells[1].empty())
      rows.push_back({std::move(cells[1]), std::move(cells[0]), std::move(cells[2])});
  }
  return rows;
}

// Every "A..B" of a description, such as "1..3600".
std::set<std::string> ranges_in(const std::string& description) {
  std::set<std::string> ranges;
  const std::regex range(R"(\d+\.\.\d+)");
  for (auto it = std::sregex_iterator(description.begin(), description.end(), range);
       it != std::sregex_iterator(); ++it) {
    ranges.insert(it->str());
  }
  return ranges;
}

// The ranges the README must give for a setting: a whole number's, and a shard's N.
std::set<std::string> ranges_of(const Setting& s) {
  if (const auto* number = std::get_if<setting::WholeNumber>(&s.reading)) {
    return {std::to_string(number->min) + ".." + std::to_string(number->max)};
  }
  if (std::holds_alternative<setting::ShardOf>(s.reading)) {
    return {"1.." + std::to_string(Shard::kMaxCount)};
  }
  return {};
}

// "default 60" or "default none": a whole number's default, as its row gives it.
std::optional<std::string> default_of(const Setting& s) {
  if (!std::holds_alternative<setting::WholeNumber>(s.reading)) return std::nullopt;
  return "default " + *setting::default_text(s);
}

std::string text_of(int number) {
  return std::to_string(number);
}
std::string text_of(std::chrono::seconds seconds) {
  return std::to_string(seconds.count());
}
std::string text_of(bool flag) {
  return flag ? "true" : "false";
}
std::string text_of(LogFormat format) {
  return format == LogFormat::kText ? "text" : "json";
}
std::string text_of(const std::string& text) {
  return text;
}
std::string text_of(const metrics::ListenAddress& address) {
  return address.text();
}
std::string text_of(const Shard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}
std::string text_of(const std::filesystem::path& path) {
  return path.string();
}
template <typename T>
std::string text_of(const std::optional<T>& value) {
  return value ? text_of(*value) : "none";
}

// What the member the setting fills holds in a `Config` made without any setting, written as
// the documents write a default.
std::optional<std::string> unset_member_text(const Setting& s) {
  const Config unset;
  const auto text = [&](auto field) { return text_of(unset.*field); };
  return std::visit(
      [&](const auto& kind) -> std::optional<std::string> {
        if constexpr (!requires { kind.field; }) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<decltype(kind.field),
                                            decltype(setting::WholeNumber::field)>) {
          return std::visit(text, kind.field);
        } else {
          return text(kind.field);
        }
      },
      s.reading);
}

// "<option> <VARIABLE>" of every row, sorted.
std::vector<std::string> listed_pairs(const std::vector<Row>& rows) {
  std::vector<std::string> listed;
  for (const Row& row : rows)
    listed.push_back(row.option + " " + row.variable);
  std::ranges::sort(listed);
  return listed;
}

// "<option> <VARIABLE>" of every setting, sorted; `option` writes a setting's option as the
// table does.
std::vector<std::string> defined_pairs(std::string (*option)(const Setting&)) {
  std::vector<std::string> defined;
  for (const Setting& s : kSettings)
    defined.push_back(option(s) + " " + std::string(s.variable));
  std::ranges::sort(defined);
  return defined;
}

std::string bare_option(const Setting& s) {
  return "--" + std::string(s.name);
}

// The documents' tables are the ones setting_tables makes from the rows and their words; after
// a change to either, paste `setting_tables readme` and `setting_tables guide` over them.
TEST(SettingTableTest, TheReadmeAndTheGuideShowTheTablesMadeFromTheSettingTable) {
  EXPECT_EQ(table_in(QUILLON_README, "| Option | Environment variable | |\n"),
            setting::readme_options_table())
      << "paste the output of setting_tables readme over the README's table";
  EXPECT_EQ(table_in(QUILLON_GUIDE, "| Variable | Option | |\n"), setting::guide_settings_table())
      << "paste the output of setting_tables guide over the operations guide's table";
}

// A member given a default of its own in `Config` would disagree with what the documents and
// the row say.
TEST(SettingTableTest, AConfigMadeWithoutSettingsHoldsEachRowsDefault) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    if (const std::optional<std::string> row_default = setting::default_text(s))
      EXPECT_EQ(unset_member_text(s), row_default);
  }
}

TEST(SettingTableTest, TheReadmeListsEverySettingWithItsVariable) {
  EXPECT_EQ(listed_pairs(readme_rows()), defined_pairs(&setting::synopsis));
}

TEST(SettingTableTest, TheOperationsGuideListsEverySettingWithItsVariableRangeAndDefault) {
  const std::vector<Row> rows = guide_rows();
  EXPECT_EQ(listed_pairs(rows), defined_pairs(&bare_option));
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const auto row = std::ranges::find(rows, bare_option(s), &Row::option);
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->description.starts_with("required"), s.required()) << row->description;
    if (const auto* number = std::get_if<setting::WholeNumber>(&s.reading)) {
      EXPECT_THAT(row->description,
                  ::testing::HasSubstr(std::to_string(number->min) + " to " +
                                       std::to_string(number->max) + ", " + *default_of(s)));
    }
  }
}

TEST(SettingTableTest, TheReadmeGivesEachSettingsRangeDefaultAndWhetherItIsRequired) {
  const std::vector<Row> rows = readme_rows();
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const auto row = std::ranges::find(rows, setting::synopsis(s), &Row::option);
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(ranges_in(row->description), ranges_of(s)) << row->description;
    EXPECT_EQ(row->description.starts_with("required"), s.required()) << row->description;
    if (const std::optional<std::string> default_text = default_of(s)) {
      EXPECT_THAT(row->description, ::testing::ContainsRegex(*default_text + "([^0-9]|$)"));
    }
    if (s.flag()) {
      EXPECT_THAT(row->description, ::testing::HasSubstr("`1`, `0`, `true` or `false`"));
    }
  }
}

// Each setting has its line in the shipped environment file, set or commented out, after the
// comment that explains it; a whole number's comment gives its range and default, and its
// commented-out line shows the default.
TEST(SettingTableTest, TheEnvironmentFileHasALineForEverySetting) {
  const std::optional<std::string> text = read_file_text(QUILLON_ENV_TEMPLATE);
  ASSERT_TRUE(text);
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const std::string variable(s.variable);
    EXPECT_TRUE(text->contains("\n" + variable + "=") || text->contains("\n#" + variable + "="));
    if (const auto* number = std::get_if<setting::WholeNumber>(&s.reading)) {
      const std::string default_value = *setting::default_text(s);
      EXPECT_THAT(*text, ::testing::HasSubstr(std::to_string(number->min) + " to " +
                                              std::to_string(number->max) + ", " + *default_of(s)));
      EXPECT_TRUE(text->contains("\n#" + variable + "=" +
                                 (default_value == "none" ? "" : default_value) + "\n"));
    }
  }
}

TEST(SettingTableTest, EachVariableIsItsOptionInCapitalsAndEachNameIsUsedOnce) {
  std::set<std::string_view> names;
  for (const Setting& s : kSettings) {
    std::string variable = "QUILLON_" + std::string(s.name);
    std::ranges::transform(variable, variable.begin(), [](unsigned char c) {
      return c == '-' ? '_' : static_cast<char>(std::toupper(c));
    });
    EXPECT_EQ(s.variable, variable);
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
  }
}

}  // namespace
}  // namespace quillon
