/*
 * Checks how accounts and their data field are read from JSON and how the data text then becomes
 * bytes. Two stages fail separately: wire::parse_as rejects a wrong shape or field type with a
 * message, while decode() on a parsed value gives an empty optional when the bytes or the owner
 * key cannot be produced. Helpers build the inputs and run both stages for a lone data value. The
 * tests move from decoding and its size limits to the accepted JSON forms and then whole accounts.
 */
#include "sdk/ui_account.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deposit_program_ids.hpp"
#include "sdk/base64.hpp"
#include "sdk/wire/parse.hpp"

namespace sdk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Must be text that Pubkey::from_str accepts, because one test dereferences that result unchecked,
// and it must stop being a key when a "1" is appended.
constexpr std::string_view kOwner = deposit_program_ids::kPlaceholder;

// The buffer starts at zstd's worst-case size and is then cut to the size really written, so no
// padding follows the frame. Empty input still yields a non-empty frame, which is why it decodes
// to empty bytes.
std::string compressed_base64(const Bytes& plain) {
  Bytes frame(ZSTD_compressBound(plain.size()));
  const std::size_t size = ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3);
  // ASSERT_ macros cannot be used in a function that returns a value, so a failure here is
  // recorded without leaving the function.
  EXPECT_EQ(ZSTD_isError(size), 0U);
  frame.resize(size);
  return base64::encode(frame);
}

// A failed parse and a failed decode both return an empty optional. The expectation on the parse
// keeps them apart: a case that expects no bytes cannot pass merely because its JSON was not
// recognised.
std::optional<Bytes> decode_data(std::string_view data_json) {
  const wire::Result<UiAccountData> data = wire::parse_as<UiAccountData>(data_json);
  EXPECT_TRUE(data.has_value()) << data_json << ": " << data.error();
  return data ? data->decode() : std::nullopt;
}

// The data is pasted in as raw JSON, so a string must bring its own quotes. The owner is placed
// between quotes without escaping. The rent epoch is the largest 64-bit unsigned value, which no
// signed or floating-point detour would preserve.
std::string account_json(std::string_view data_json, std::string_view owner = kOwner) {
  return std::string(R"({"lamports":5,"data":)") + std::string(data_json) + R"(,"owner":")" +
         std::string(owner) + R"(","executable":true,"rentEpoch":18446744073709551615})";
}

TEST(UiAccountDataTest, DecodesEveryEncoding) {
  // Base64 must be canonical: "AQ" lacks its padding, and "AR==" sets bits that belong to no byte.
  // In base58, "5Q" is 4 * 58 + 23 = 255, "1112" is three zero bytes followed by 1, and "0" is not
  // a digit. A bare string is base58.
  const std::vector<std::pair<std::string, std::optional<Bytes>>> cases = {
      {R"(["AQ==","base64"])", Bytes{1}},
      {R"(["AQ","base64"])", std::nullopt},
      {R"(["AR==","base64"])", std::nullopt},
      {R"(["AQID","base64"])", Bytes{1, 2, 3}},
      {R"(["","base64"])", Bytes{}},
      {R"(["","base58"])", Bytes{}},
      {R"("")", Bytes{}},
      {R"("5Q")", Bytes{255}},
      {R"(["1112","base58"])", Bytes{0, 0, 0, 1}},
      {R"(["10","base58"])", std::nullopt},
      {R"("0")", std::nullopt},
      // Carry no bytes whatever the text holds.
      {R"(["AQ==","jsonParsed"])", std::nullopt},
      {R"(["2","binary"])", std::nullopt},
      {R"(["AQ==","binary"])", std::nullopt},
      {R"({"program":"ledger-demo","parsed":{"type":"entry"},"space":96})", std::nullopt},
      // Compressed data.
      {R"([")" + compressed_base64({7, 7, 7, 9}) + R"(","base64+zstd"])", Bytes{7, 7, 7, 9}},
      {R"([")" + compressed_base64({}) + R"(","base64+zstd"])", Bytes{}},
      {R"(["","base64+zstd"])", std::nullopt},
      {R"(["AQIDBA==","base64+zstd"])", std::nullopt},
      {R"(["AQ","base64+zstd"])", std::nullopt},
  };
  for (const auto& [data_json, expected] : cases) {
    // Comparing optionals keeps "decoded to nothing" distinct from "could not be decoded".
    EXPECT_EQ(decode_data(data_json), expected) << data_json;
  }
}

TEST(UiAccountDataTest, DecompressesConcatenatedFramesAndRefusesDamagedOnes) {
  const Bytes first = {1, 2, 3};
  const Bytes second(1000, 4);
  const auto frame = [](const Bytes& plain) { return *base64::decode(compressed_base64(plain)); };
  const auto pair_of = [](const Bytes& frames) {
    return R"([")" + base64::encode(frames) + R"(","base64+zstd"])";
  };

  Bytes both = frame(first);
  const Bytes tail = frame(second);
  // Frames laid end to end decode as one stream, here 3 + 1000 bytes in order.
  both.insert(both.end(), tail.begin(), tail.end());
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(decode_data(pair_of(both)), expected);

  Bytes truncated = frame(second);
  // Without its last byte the frame never ends, so output already produced must be discarded.
  truncated.pop_back();
  EXPECT_EQ(decode_data(pair_of(truncated)), std::nullopt);

  Bytes trailing_garbage = frame(first);
  // The first frame is complete, yet one stray byte after it invalidates the whole text.
  trailing_garbage.push_back(0x42);
  EXPECT_EQ(decode_data(pair_of(trailing_garbage)), std::nullopt);

  // A header that declares 200,000 bytes of content (a four-byte size field), then an empty
  // last block: the frame is damaged, alone or followed by a whole one.
  Bytes short_then_whole = {0x28, 0xb5, 0x2f, 0xfd, 0x80, 0x00, 0x40, 0x0d, 0x03, 0x00, 1, 0, 0};
  EXPECT_EQ(decode_data(pair_of(short_then_whole)), std::nullopt);
  const Bytes whole = frame(first);
  // A good frame afterwards must not hide the damage by making the result look like {1, 2, 3}.
  short_then_whole.insert(short_then_whole.end(), whole.begin(), whole.end());
  EXPECT_EQ(decode_data(pair_of(short_then_whole)), std::nullopt);
}

TEST(UiAccountDataTest, BoundsDecompressedDataAtTheLargestAccount) {
  // A few hundred bytes that expand to one byte more than any account may hold.
  const Bytes largest(kMaxAccountDataLength, 0);
  Bytes bomb = largest;
  bomb.push_back(0);
  const std::string bomb_text = compressed_base64(bomb);
  // Confirms that the input stays small, so a limit on the text length alone would not stop it.
  ASSERT_LT(bomb_text.size(), 4096U);
  EXPECT_EQ(decode_data(R"([")" + bomb_text + R"(","base64+zstd"])"), std::nullopt);
  // The bound is inclusive: exactly the maximum still decodes.
  EXPECT_EQ(decode_data(R"([")" + compressed_base64(largest) + R"(","base64+zstd"])"), largest);
}

TEST(UiAccountDataTest, DecodesBase58DataOnlyUpToTheBound) {
  // Each leading "1" is one zero byte, so the longest text decodes to as many zeros.
  const std::string longest(kMaxBase58DataLength, '1');
  // One more "1" is still valid base58, so only the length rule can refuse it.
  const std::string too_long = longest + "1";
  // Base58 conversion usually costs time that grows with the square of the length, so the length
  // has to be checked before converting these ten million digits.
  const std::string hostile(10 * 1024 * 1024, '2');
  for (const std::string& form : {R"(")" + longest + R"(")", R"([")" + longest + R"(","base58"])"})
    EXPECT_EQ(decode_data(form), Bytes(kMaxBase58DataLength, 0));
  for (const std::string& text : {too_long, hostile}) {
    EXPECT_EQ(decode_data(R"(")" + text + R"(")"), std::nullopt);
    EXPECT_EQ(decode_data(R"([")" + text + R"(","base58"])"), std::nullopt);
  }
}

TEST(UiAccountDataTest, RecognisesTheAlternativesInOrder) {
  using Data = UiAccountData;
  const ParsedAccount parsed{"ledger-demo", boost::json::parse(R"({"a":[1]})"), 96};
  // Object keys may come in any order and unlisted ones are ignored. An encoding may also be
  // written as an object with a single null member.
  const std::vector<std::pair<std::string_view, Data>> cases = {
      {R"("abc")", Data{Data::BareString{"abc"}}},
      {R"({"space":96,"program":"ledger-demo","parsed":{"a":[1]},"x":0})", Data{parsed}},
      // Three elements fit ParsedAccount, which comes before the pair.
      {R"(["ledger-demo",{"a":[1]},96])", Data{parsed}},
      {R"(["AQ==","base64+zstd"])", Data{Data::Binary{"AQ==", UiAccountEncoding::kBase64Zstd}}},
      {R"(["AQ==",{"base58":null}])", Data{Data::Binary{"AQ==", UiAccountEncoding::kBase58}}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(wire::parse_as<Data>(text), expected) << text;
  }
  // Whatever the cause, whether an unknown encoding, a wrong element count, a missing `space` or a
  // non-string text, the message is the same, because errors of the single alternatives are
  // dropped.
  for (const std::string_view text :
       {"5", "null", R"(["AQ==","base32"])", R"(["AQ=="])", R"(["AQ==","base64",1,2])",
        R"({"program":"x","parsed":1})", R"([1,"base64"])"}) {
    EXPECT_EQ(wire::parse_as<Data>(text).error().message,
              "data did not match any variant of untagged enum UiAccountData")
        << text;
  }
}

TEST(UiAccountEncodingTest, ReadsAndWritesTheFiveWireNames) {
  const std::vector<std::pair<UiAccountEncoding, std::string_view>> cases = {
      {UiAccountEncoding::kBinary, "binary"},
      {UiAccountEncoding::kBase58, "base58"},
      {UiAccountEncoding::kBase64, "base64"},
      {UiAccountEncoding::kJsonParsed, "jsonParsed"},
      {UiAccountEncoding::kBase64Zstd, "base64+zstd"},
  };
  for (const auto& [encoding, name] : cases) {
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(encoding)),
              "\"" + std::string(name) + "\"");
    EXPECT_EQ(wire::read<UiAccountEncoding>(boost::json::value(name)), encoding);
  }
  // The message lists the names in order, so adding or reordering encodings changes this text.
  EXPECT_EQ(wire::parse_as<UiAccountEncoding>(R"("base32")").error().message,
            "unknown variant `base32`, expected one of `binary`, `base58`, `base64`, "
            "`jsonParsed`, `base64+zstd`");
}

TEST(UiAccountTest, ReadsBothFormsWithOptionalSpace) {
  const UiAccount expected{
      .lamports = 5,
      .data = UiAccountData{UiAccountData::Binary{"AQ==", UiAccountEncoding::kBase64}},
      .owner = std::string(kOwner),
      .executable = true,
      .rent_epoch = 18446744073709551615ULL,
      .space = std::nullopt,
  };
  EXPECT_EQ(wire::parse_as<UiAccount>(account_json(R"(["AQ==","base64"])")), expected);

  UiAccount with_space = expected;
  with_space.space = 1;
  const std::string object_with_space =
      R"({"space":1,"rentEpoch":18446744073709551615,"executable":true,"owner":")" +
      std::string(kOwner) + R"(","data":["AQ==","base64"],"lamports":5,"unlisted":[]})";
  EXPECT_EQ(wire::parse_as<UiAccount>(object_with_space), with_space);
  // The array form is positional, and the optional space still needs its place, filled with null.
  EXPECT_EQ(wire::parse_as<UiAccount>(R"([5,["AQ==","base64"],")" + std::string(kOwner) +
                                      R"(",true,18446744073709551615,null])"),
            expected);
}

TEST(UiAccountTest, ReportsRecordErrors) {
  const std::string owner(kOwner);
  // Five elements are too few even though only the optional space is absent; in the object form it
  // may be left out.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {R"({"lamports":5,"data":"","owner":")" + owner + R"(","executable":true})",
       "missing field `rentEpoch`"},
      {R"([5,"",")" + owner + R"(",true,0])",
       "invalid length 5, expected struct UiAccount with 6 elements"},
      {R"([5,"",")" + owner + R"(",true,0,null,1])",
       "invalid length 7, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct UiAccount"},
      {R"("account")", R"(invalid type: string "account", expected struct UiAccount)"},
      {account_json("5"), "data did not match any variant of untagged enum UiAccountData"},
      {account_json(R"(["AQ==","base32"])"),
       "data did not match any variant of untagged enum UiAccountData"},
      {R"({"lamports":-1,"data":"","owner":"","executable":true,"rentEpoch":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"lamports":1,"data":"","owner":"","executable":1,"rentEpoch":0})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"lamports":1,"data":"","owner":"","owner":"","executable":true,"rentEpoch":0})",
       "duplicate field `owner`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(wire::parse_as<UiAccount>(text).error().message, expected) << text;
  }
}

TEST(UiAccountTest, DecodesIntoAnAccount) {
  const wire::Result<UiAccount> wire_account =
      wire::parse_as<UiAccount>(account_json(R"(["AQID","base64"])"));
  ASSERT_TRUE(wire_account.has_value());
  const Account expected{.lamports = 5,
                         .data = {1, 2, 3},
                         .owner = *Pubkey::from_str(kOwner),
                         .executable = true,
                         .rent_epoch = 18446744073709551615ULL};
  EXPECT_EQ(wire_account->decode(), expected);

  // Each text has a valid shape but one part that cannot be converted: the owner in the first two,
  // the data in the rest. The owner is therefore checked by decode(), not while parsing.
  const std::vector<std::string> undecodable = {
      account_json(R"(["AQID","base64"])", "not a key"),
      account_json(R"(["AQID","base64"])", std::string(kOwner) + "1"),
      account_json(R"(["AQID","jsonParsed"])"),
      account_json(R"(["AQ","base64"])"),
      account_json(R"({"program":"p","parsed":null,"space":0})"),
  };
  for (const std::string& text : undecodable) {
    const wire::Result<UiAccount> account = wire::parse_as<UiAccount>(text);
    // Stops here if parsing fails, so the empty result below can only come from decode().
    ASSERT_TRUE(account.has_value()) << text;
    EXPECT_EQ(account->decode(), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace sdk
