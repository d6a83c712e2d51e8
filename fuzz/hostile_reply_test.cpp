// Replies of a hostile or broken chain node, and settings texts far beyond any real one: each
// ends in the error its reader gives, without a crash and in bounded time. These inputs are
// too large for a seed corpus, so they are built here. Texts of ten megabytes are compared with
// EXPECT_TRUE so that a failure does not print them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deposit_program_ids.hpp"
#include "quillon/config/dotenv.hpp"
#include "quillon/logging/log_filter.hpp"
#include "rpc_client_api/response.hpp"
#include "rpc_client_api/rpc_error.hpp"
#include "sdk/simulate_transaction_result.hpp"
#include "sdk/transaction_error.hpp"
#include "sdk/ui_account.hpp"
#include "sdk/wire/parse.hpp"

namespace {

using sdk::wire::parse_as;

constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;
constexpr std::string_view kOwner = deposit_program_ids::kPlaceholder;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

std::string ten_megabytes_of(char c) {
  return std::string(kTenMegabytes, c);
}

// An account whose "lamports" member is `lamports` and whose data is `data`.
std::string account(std::string_view lamports, std::string_view data = R"("")",
                    std::string_view owner = kOwner) {
  return std::string(R"({"lamports":)") + std::string(lamports) + R"(,"data":)" +
         std::string(data) + R"(,"owner":")" + std::string(owner) +
         R"(","executable":false,"rentEpoch":0})";
}

// The error of reading `reply` as a UiAccount, or "read" when it reads.
std::string account_error(const std::string& reply) {
  const sdk::wire::Result<sdk::UiAccount> read = parse_as<sdk::UiAccount>(reply);
  return read ? "read" : read.error().message;
}

TEST(HostileReplyTest, ParserRefusesDeepNestingAndTextThatIsNotUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(100'000, '['), "too deep"},
      {repeat(R"({"a":)", 100'000), "too deep"},
      // Account data interpreted by the node, nested past the limit.
      {account("1", R"({"program":"p","parsed":)" + std::string(200, '[') + std::string(200, ']') +
                        R"(,"space":0})"),
       "too deep"},
      {"{\"\xff\xfe\":1}", "syntax error"},
      {"{\"\xc0\xaf\":1}", "syntax error"},      // overlong form of "/"
      {"{\"\xed\xa0\x80\":1}", "syntax error"},  // an encoded surrogate
      {"{\"\xe2\x82\":1}", "syntax error"},      // cut short
      {R"({"\ud800":1})", "syntax error"},
      {R"({"\udfff":1})", "illegal trailing surrogate"},
      {account("1", "\"\xff\""), "syntax error"},
      {account("1e" + std::string(100'000, '9')), "exponent overflow"},
  };
  for (const auto& [reply, error] : cases) {
    EXPECT_EQ(account_error(reply), error) << reply.substr(0, 80);
  }
}

TEST(HostileReplyTest, NumbersBeyondEveryWidthFailAsTheTypeTheyBecome) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {account(std::string(100'000, '9')), "invalid type: floating point `inf`, expected u64"},
      {account("-" + std::string(100'000, '9')),
       "invalid type: floating point `-inf`, expected u64"},
      {account("1e999999999"), "invalid type: floating point `inf`, expected u64"},
      {account("1e-999999999"), "invalid type: floating point `0.0`, expected u64"},
      {account("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {account("-9223372036854775809"),
       "invalid type: floating point `-9.223372036854776e18`, expected u64"},
      {account("-1"), "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [reply, error] : cases) {
    EXPECT_EQ(account_error(reply), error) << reply.substr(0, 80);
  }
  // The largest value still reads.
  EXPECT_EQ(account_error(account("18446744073709551615")), "read");
}

TEST(HostileReplyTest, TenMegabyteKeysAndAccountTextsEndInTheReadersAnswer) {
  EXPECT_EQ(account_error("{\"" + ten_megabytes_of('k') + "\":1}"), "missing field `lamports`");

  const std::string text = ten_megabytes_of('2');
  const std::string error = account_error(account("\"" + text + "\""));
  EXPECT_EQ(error.size(), text.size() + 37);
  EXPECT_TRUE(error.starts_with("invalid type: string \"2222"));
  EXPECT_TRUE(error.ends_with("2222\", expected u64"));

  // Accounts that read, but do not decode: an owner that is no key, base58 data too long to
  // decode in reasonable time, compressed data that is no zstd frame.
  for (const std::string& reply :
       {account("1", R"("")", ten_megabytes_of('1')), account("1", "\"" + text + "\""),
        account("1", R"([")" + text + R"(","base58"])"),
        account("1", R"([")" + ten_megabytes_of('A') + R"(","base64+zstd"])")}) {
    const sdk::wire::Result<sdk::UiAccount> read = parse_as<sdk::UiAccount>(reply);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->decode(), std::nullopt);
  }

  // Base64 decodes in linear time: ten megabytes of "A" are 7.5 MiB of zeros, a valid account.
  const sdk::wire::Result<sdk::UiAccount> zeros =
      parse_as<sdk::UiAccount>(account("1", R"([")" + ten_megabytes_of('A') + R"(","base64"])"));
  ASSERT_TRUE(zeros.has_value());
  const std::optional<sdk::Account> decoded = zeros->decode();
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->data == std::vector<std::uint8_t>(kTenMegabytes / 4 * 3, 0));
}

TEST(HostileReplyTest, TenMegabyteErrorTextsAndVersionsEndInTheReadersAnswer) {
  const std::string text = ten_megabytes_of('m');
  const auto error =
      parse_as<rpc_client_api::RpcErrorObject>(R"({"code":-32002,"message":")" + text + R"("})");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->message == text);

  const auto simulation = parse_as<sdk::RpcSimulateTransactionResult>(
      R"({"err":{"InstructionError":[0,{"BorshIoError":")" + text + R"("}]},"logs":[")" + text +
      R"("]})");
  ASSERT_TRUE(simulation.has_value());
  EXPECT_TRUE(sdk::to_string(*simulation->err) ==
              "Error processing Instruction 0: Failed to serialize or deserialize account data: " +
                  text);
  EXPECT_TRUE(simulation->logs == std::vector<std::string>{text});

  using Answer = rpc_client_api::OptionalContext<std::vector<rpc_client_api::RpcKeyedAccount>>;
  const auto answer = parse_as<Answer>(R"({"context":{"slot":1,"apiVersion":"1.)" +
                                       ten_megabytes_of('9') + R"(.0"},"value":[]})");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message,
            "data did not match any variant of untagged enum OptionalContext");
}

TEST(HostileReplyTest, TenMegabyteSettingsTextsLoad) {
  std::vector<std::pair<std::string, std::string>> set;
  const auto record = [&](const std::string& key, const std::string& value) {
    set.emplace_back(key, value);
  };
  const std::string value = ten_megabytes_of('v');
  quillon::apply_dotenv("A=" + value + "\n" + ten_megabytes_of('#') + "\nB='" + value + "'\n" +
                            ten_megabytes_of('x') + "\nC=1\n",
                        record);
  ASSERT_EQ(set.size(), 2U);
  EXPECT_EQ(set[0].first, "A");
  EXPECT_TRUE(set[0].second == value);
  EXPECT_EQ(set[1].first, "B");
  EXPECT_TRUE(set[1].second == value);

  const quillon::LogFilter filter = quillon::LogFilter::parse(
      repeat("quillon=debug,", kTenMegabytes / 14) + ten_megabytes_of('x'));
  EXPECT_EQ(filter.level_for("quillon"), spdlog::level::debug);
  EXPECT_EQ(filter.level_for("other"), spdlog::level::err);
}

}  // namespace
