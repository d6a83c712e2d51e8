#include "quillon/logging/log_line.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>

#include "quillon/logging/log_json.hpp"

namespace quillon {
namespace {

using namespace std::chrono;
using namespace std::string_view_literals;
using namespace std::string_literals;
using spdlog::level::level_enum;

const system_clock::time_point kTime = sys_days{2026y / 12 / 15} + 12h + 35min + 42s + 123456us;

TEST(LogLineTest, WritesTimeLevelTargetAndMessage) {
  EXPECT_EQ(format_log_line({kTime, level_enum::info, "quillon", "Deposits to sweep: 3"}, false),
            "2026-12-15T12:35:42.123456Z  INFO quillon: Deposits to sweep: 3\n");
}

TEST(LogLineTest, PadsEveryLevelToFiveColumns) {
  const struct {
    level_enum level;
    std::string_view label;
  } cases[] = {
      {level_enum::trace, "TRACE"}, {level_enum::debug, "DEBUG"}, {level_enum::info, " INFO"},
      {level_enum::warn, " WARN"},  {level_enum::err, "ERROR"},   {level_enum::critical, "ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line({kTime, c.level, "t", "m"}, false),
              "2026-12-15T12:35:42.123456Z " + std::string(c.label) + " t: m\n");
  }
}

TEST(LogLineTest, WritesUtcWithZeroPaddingAndDropsSubMicroseconds) {
  const system_clock::time_point time = sys_days{2027y / 1 / 2} + 3h + 4min + 5s + 6us + 999ns;
  EXPECT_EQ(format_log_line({time, level_enum::warn, "quillon", "x"}, false),
            "2027-01-02T03:04:05.000006Z  WARN quillon: x\n");
  EXPECT_EQ(format_log_line({sys_days{1970y / 1 / 1}, level_enum::warn, "quillon", "x"}, false),
            "1970-01-01T00:00:00.000000Z  WARN quillon: x\n");
}

TEST(LogLineTest, ColoursTheLevelAndDimsTimeAndTarget) {
  EXPECT_EQ(format_log_line({kTime, level_enum::info, "quillon", "To sweep: abc"}, true),
            "\x1b[2m2026-12-15T12:35:42.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[2mquillon\x1b[0m: To sweep: abc\n");
  EXPECT_EQ(format_log_line({kTime, level_enum::warn, "quillon", "w"}, true),
            "\x1b[2m2026-12-15T12:35:42.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[2mquillon\x1b[0m: w\n");
  EXPECT_EQ(format_log_line({kTime, level_enum::err, "quillon", "e"}, true),
            "\x1b[2m2026-12-15T12:35:42.123456Z\x1b[0m \x1b[31mERROR\x1b[0m "
            "\x1b[2mquillon\x1b[0m: e\n");
  EXPECT_EQ(format_log_line({kTime, level_enum::debug, "a::b", "d"}, true),
            "\x1b[2m2026-12-15T12:35:42.123456Z\x1b[0m \x1b[34mDEBUG\x1b[0m "
            "\x1b[2ma::b\x1b[0m: d\n");
  EXPECT_EQ(format_log_line({kTime, level_enum::trace, "quillon", "t"}, true),
            "\x1b[2m2026-12-15T12:35:42.123456Z\x1b[0m \x1b[35mTRACE\x1b[0m "
            "\x1b[2mquillon\x1b[0m: t\n");
}

// A runner's reply body is logged as it came; it must not break the line, reach the terminal or
// reorder what the line shows.
TEST(LogLineTest, EscapesControlCharactersAndKeepsOtherBytes) {
  const struct {
    std::string_view body;
    std::string_view shown;
  } cases[] = {
      {"{\"a\":\"{}\"}\n2026-12-15T00:00:00.000000Z  WARN quillon: forged\r"
       "\x1b[31m\t\x7f\0end \xc3\xa9 % {}"sv,
       "{\"a\":\"{}\"}\\n2026-12-15T00:00:00.000000Z  WARN quillon: forged\\r\\x1b[31m\t\\x7f"
       "\\x00end \xc3\xa9 % {}"},
      // C1 controls as UTF-8: U+009B is a terminal's control-sequence introducer.
      {"\xc2\x80|\xc2\x9b"
       "31m|\xc2\x9f|\xc2\xa0",
       "\\u0080|\\u009b31m|\\u009f|\xc2\xa0"},
      // Every bidirectional control, and the characters next to them that stay.
      {"\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f \xe2\x80\xaa \xe2\x80\xab \xe2\x80\xac \xe2\x80\xad "
       "\xe2\x80\xae",
       "\\u061c \\u200e \\u200f \\u202a \\u202b \\u202c \\u202d \\u202e"},
      {"\xe2\x81\xa6 \xe2\x81\xa7 \xe2\x81\xa8 \xe2\x81\xa9", "\\u2066 \\u2067 \\u2068 \\u2069"},
      {"\xd8\x9b \xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",
       "\xd8\x9b \xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
      // "txt" + U+202E + "gpj.exe" would read "txtexe.jpg".
      {"invoice.txt\xe2\x80\xaegpj.exe", "invoice.txt\\u202egpj.exe"},
      // Bytes that are not UTF-8, and a C1 control cut short, are kept as they came.
      {"\x9b|\xc2|\xe2\x80|\xff", "\x9b|\xc2|\xe2\x80|\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line({kTime, level_enum::info, "quillon", c.body}, false),
              "2026-12-15T12:35:42.123456Z  INFO quillon: " + std::string(c.shown) + "\n")
        << c.shown;
  }
}

TEST(LogLineTest, FormatterWritesTheSameLineForALogMessage) {
  const spdlog::details::log_msg msg(kTime, spdlog::source_loc{}, "quillon", level_enum::info,
                                     "Body: {}");
  spdlog::memory_buf_t out;
  LogLineFormatter(false).format(msg, out);
  EXPECT_EQ(fmt::to_string(out), "2026-12-15T12:35:42.123456Z  INFO quillon: Body: {}\n");
  spdlog::memory_buf_t coloured;
  LogLineFormatter(true).clone()->format(msg, coloured);
  EXPECT_EQ(fmt::to_string(coloured),
            format_log_line({kTime, level_enum::info, "quillon", "Body: {}"}, true));
}

// The journal reads a leading "<N>" as the line's priority and strips it; both forms carry it.
TEST(LogLineTest, PriorityPrefixLeadsTheLineAndLeavesTheRestAsItWas) {
  const struct {
    level_enum level;
    std::string_view prefix;
  } cases[] = {
      {level_enum::trace, "<7>"}, {level_enum::debug, "<7>"}, {level_enum::info, "<6>"},
      {level_enum::warn, "<4>"},  {level_enum::err, "<3>"},   {level_enum::critical, "<3>"},
  };
  for (const auto& c : cases) {
    const LogLine line{kTime, c.level, "quillon", "m\nx"};
    for (const bool colour : {false, true}) {
      spdlog::memory_buf_t out;
      append_log_line(line, LineStyle{.colour = colour, .priority = true}, out);
      EXPECT_EQ(fmt::to_string(out), std::string(c.prefix) + format_log_line(line, colour));
    }
    spdlog::memory_buf_t plain;
    append_log_line(line, LineStyle{}, plain);
    EXPECT_EQ(fmt::to_string(plain), format_log_line(line, false));
    spdlog::memory_buf_t json;
    append_log_line(line, LineStyle{.format = LogFormat::kJson, .priority = true}, json);
    EXPECT_TRUE(fmt::to_string(json).starts_with(std::string(c.prefix) + "{\"timestamp\":"))
        << fmt::to_string(json);
  }
}

std::string json_line(const LogLine& line) {
  spdlog::memory_buf_t out;
  append_log_line(line, LineStyle{.format = LogFormat::kJson}, out);
  return fmt::to_string(out);
}

TEST(LogJsonTest, WritesOneObjectWithTimestampLevelTargetAndMessage) {
  EXPECT_EQ(json_line({kTime, level_enum::warn, "quillon", "Failed to POST sweep request: x"}),
            R"({"timestamp":"2026-12-15T12:35:42.123456Z","level":"WARN","target":"quillon",)"
            R"("message":"Failed to POST sweep request: x"})"
            "\n");
  const struct {
    level_enum level;
    std::string_view name;
  } cases[] = {
      {level_enum::trace, "TRACE"}, {level_enum::debug, "DEBUG"}, {level_enum::info, "INFO"},
      {level_enum::warn, "WARN"},   {level_enum::err, "ERROR"},   {level_enum::critical, "ERROR"},
  };
  for (const auto& c : cases) {
    const boost::json::value parsed = boost::json::parse(json_line({kTime, c.level, "a::b", "m"}));
    EXPECT_EQ(parsed.at("level").as_string(), c.name);
    EXPECT_EQ(parsed.at("target").as_string(), "a::b");
  }
}

// A runner's body as it came: the message is the logged text itself (not the text line's
// escapes of it), every control character and bidirectional control is escaped as the text
// line escapes it, so the object stays on one line and reads as it holds, and
// bytes that are not UTF-8 become U+FFFD so that a strict reader takes the line.
TEST(LogJsonTest, EscapesEveryControlCharacterAndReplacesIllFormedUtf8) {
  const std::string_view body =
      "{\"a\":\"\\\"}\n2026 forged\r\x1b[31m\t\b\f\x7f\0end \xc3\xa9 \xc2\x9b \xe2\x80\xa8 "
      "\xe2\x80\xae \xff\xc3 \xed\xa0\x80 % {}"sv;
  const std::string line = json_line({kTime, level_enum::info, "quillon", body});
  EXPECT_EQ(line, R"({"timestamp":"2026-12-15T12:35:42.123456Z","level":"INFO","target":"quillon",)"
                  R"("message":"{\"a\":\"\\\"}\n2026 forged\r\u001b[31m\t\b\f\u007f\u0000end )"
                  "\xc3\xa9 "
                  R"(\u009b )"
                  "\xe2\x80\xa8 "
                  R"(\u202e \ufffd\ufffd \ufffd\ufffd\ufffd % {}"})"
                  "\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  boost::json::error_code error;
  const boost::json::value parsed = boost::json::parse(line, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(parsed.at("message").as_string(),
            "{\"a\":\"\\\"}\n2026 forged\r\x1b[31m\t\b\f\x7f"s + '\0' +
                "end \xc3\xa9 \xc2\x9b \xe2\x80\xa8 \xe2\x80\xae \xef\xbf\xbd\xef\xbf\xbd "
                "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd % {}");
}

TEST(LogJsonTest, FormatterWritesTheJsonLineForALogMessage) {
  const spdlog::details::log_msg msg(kTime, spdlog::source_loc{}, "quillon", level_enum::info,
                                     "Body: {}");
  spdlog::memory_buf_t out;
  LogLineFormatter(LineStyle{.format = LogFormat::kJson}).clone()->format(msg, out);
  EXPECT_EQ(fmt::to_string(out), json_line({kTime, level_enum::info, "quillon", "Body: {}"}));
}

}  // namespace
}  // namespace quillon
