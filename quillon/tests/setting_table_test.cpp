#include "quillon/config/setting_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillon/config/file_text.hpp"
#include "quillon/config/setting.hpp"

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

// The cells of the three-column table of `file` that follows `header`, row by row.
std::vector<std::vector<std::string>> table_after(const char* file, const std::string& header) {
  const std::optional<std::string> text = read_file_text(file);
  if (!text) return {};
  std::size_t at = text->find(header);
  if (at == std::string::npos) return {};
  at += header.size();
  std::vector<std::vector<std::string>> rows;
  while (at < text->size() && (*text)[at] == '|') {
    const std::size_t end = text->find('\n', at);
    const std::string_view line = std::string_view(*text).substr(at, end - at);
    std::vector<std::string> cells;
    for (std::size_t from = 1, bar; (bar = line.find('|', from)) != std::string_view::npos;
         from = bar + 1) {
      cells.push_back(trimmed(line.substr(from, bar - from)));
    }
    if (cells.size() == 3) rows.push_back(std::move(cells));
    at = end + 1;
  }
  return rows;
}

std::vector<Row> readme_options_table() {
  std::vector<Row> rows;
  for (auto& cells :
       table_after(QUILLON_README, "| Option | Environment variable | |\n|---|---|---|\n"))
    rows.push_back({std::move(cells[0]), std::move(cells[1]), std::move(cells[2])});
  return rows;
}

// The operations guide's settings table, | `VARIABLE` | `--option` | description |, without the
// variables that are not settings of the table (the log filter, NO_COLOR).
std::vector<Row> guide_settings_table() {
  std::vector<Row> rows;
  for (auto& cells : table_after(QUILLON_GUIDE, "| Variable | Option | |\n|---|---|---|\n")) {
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

// "default 60" or "default none": a whole number's default, as `Config` holds it.
std::optional<std::string> default_of(const Setting& s) {
  const auto* number = std::get_if<setting::WholeNumber>(&s.reading);
  if (number == nullptr) return std::nullopt;
  const Config defaults;
  return std::visit(
      [&](auto field) -> std::string {
        const auto& value = defaults.*field;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, int>) {
          return "default " + std::to_string(value);
        } else if constexpr (std::is_same_v<Value, std::chrono::seconds>) {
          return "default " + std::to_string(value.count());
        } else {
          return value ? "default " + std::to_string(value->count()) : "default none";
        }
      },
      number->field);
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

TEST(SettingTableTest, TheReadmeListsEverySettingWithItsVariable) {
  EXPECT_EQ(listed_pairs(readme_options_table()), defined_pairs(&setting::synopsis));
}

TEST(SettingTableTest, TheOperationsGuideListsEverySettingWithItsVariableRangeAndDefault) {
  const std::vector<Row> rows = guide_settings_table();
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
  const std::vector<Row> rows = readme_options_table();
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
// comment that explains it; a whole number's comment gives its range.
TEST(SettingTableTest, TheEnvironmentFileHasALineForEverySetting) {
  const std::optional<std::string> text = read_file_text(QUILLON_ENV_TEMPLATE);
  ASSERT_TRUE(text);
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const std::string variable(s.variable);
    EXPECT_TRUE(text->contains("\n" + variable + "=") || text->contains("\n#" + variable + "="));
    if (const auto* number = std::get_if<setting::WholeNumber>(&s.reading)) {
      EXPECT_THAT(*text, ::testing::HasSubstr(std::to_string(number->min) + " to " +
                                              std::to_string(number->max)));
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
