#include "quillon/logging/log_filter.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace quillon {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
  std::string_view directives;
  std::string_view target;
  level_enum expected;
};

class LogFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTest, ChoosesTheLevelOfTheMostSpecificDirective) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(log_level_for(c.directives, c.target), c.expected)
      << "directives \"" << c.directives << "\", target \"" << c.target << '"';
}

constexpr std::string_view kSender = "vostra_rpc_client::http_sender";

INSTANTIATE_TEST_SUITE_P(
    Directives, LogFilterTest,
    ::testing::Values(
        // Unset, empty or nothing valid: errors only.
        FilterCase{"", "quillon", level_enum::err}, FilterCase{" , ,", "quillon", level_enum::err},
        FilterCase{"garbage", "quillon", level_enum::err},
        FilterCase{"verbose,=info,quillon=,quillon=loud", "quillon", level_enum::err},
        // Bare levels apply to every target, in any letter case.
        FilterCase{"info", "quillon", level_enum::info},
        FilterCase{"info", kSender, level_enum::info},
        FilterCase{"WARN", "quillon", level_enum::warn},
        FilterCase{"Debug", "anything", level_enum::debug},
        FilterCase{"trace", "quillon", level_enum::trace},
        FilterCase{"error", "quillon", level_enum::err},
        FilterCase{"off", "quillon", level_enum::off},
        FilterCase{" info ", "quillon", level_enum::info},
        FilterCase{"info,garbage", "quillon", level_enum::info},
        FilterCase{"info,warn", "quillon", level_enum::warn},
        // A target covers itself and its descendants, nothing else.
        FilterCase{"quillon=info", "quillon", level_enum::info},
        FilterCase{"quillon=info", "quillon::pocketbase", level_enum::info},
        FilterCase{"quillon=info", "quillonx", level_enum::err},
        FilterCase{"quillon=info", "quillon:x", level_enum::err},
        FilterCase{"quillon=info", kSender, level_enum::err},
        FilterCase{"quillon::pocketbase=debug", "quillon", level_enum::err},
        // Targets are case-sensitive; levels are not.
        FilterCase{"QUILLON=INFO", "quillon", level_enum::err},
        FilterCase{"quillon=INFO", "quillon", level_enum::info},
        // The longest matching target wins over shorter ones and over the bare level,
        // whatever the order.
        FilterCase{"warn,vostra_rpc_client::http_sender=debug", kSender, level_enum::debug},
        FilterCase{"warn,vostra_rpc_client::http_sender=debug", "quillon", level_enum::warn},
        FilterCase{"vostra_rpc_client=debug", kSender, level_enum::debug},
        FilterCase{"vostra_rpc_client::http_sender=off,vostra_rpc_client=trace", kSender,
                   level_enum::off},
        FilterCase{"vostra_rpc_client=trace,vostra_rpc_client::http_sender=off", kSender,
                   level_enum::off},
        FilterCase{"quillon=off,info", "quillon", level_enum::off},
        FilterCase{"quillon=off,info", "other", level_enum::info},
        FilterCase{"trace,quillon=warn", "quillon", level_enum::warn},
        // For the same target the later directive wins.
        FilterCase{"quillon=debug,quillon=warn", "quillon", level_enum::warn},
        // Spaces around a directive and its parts are ignored.
        FilterCase{" quillon = debug , warn", "quillon", level_enum::debug}));

TEST(LogFilterTest, MostVerboseCoversEveryTarget) {
  EXPECT_EQ(LogFilter().most_verbose(), level_enum::err);
  EXPECT_EQ(LogFilter::parse("off").most_verbose(), level_enum::off);
  EXPECT_EQ(LogFilter::parse("warn,vostra_rpc_client=debug").most_verbose(), level_enum::debug);
  EXPECT_EQ(LogFilter::parse("quillon=off").most_verbose(), level_enum::err);
  EXPECT_EQ(LogFilter::parse("info,quillon=warn").most_verbose(), level_enum::info);
}

}  // namespace
}  // namespace quillon
