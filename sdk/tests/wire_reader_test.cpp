/*
 * Pins down how JSON text is read into C++ values, including the exact wording of errors. Text
 * first goes through parse, which refuses malformed input, excessive nesting and repeated keys;
 * parse_as then reads a value of the requested type, and the first error ends the read. Small test
 * types join in by describing themselves: records through wire_record, the enum through a
 * wire_names overload. Some tests call the lower-level variant and untagged readers directly on
 * values from the json helper, and so skip the checks made by parse.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/wire/parse.hpp"
#include "sdk/wire/reader.hpp"

namespace sdk::wire {
namespace {

// A small record with a required field of each kind the reader composes, and an optional one.
struct Sample {
  std::uint64_t count = 0;
  std::string label;
  // Both an absent key and an explicit null read as an empty optional.
  std::optional<std::uint8_t> level;

  // The order of the fields sets their positions in the array form, so [7,"a",3] fills count,
  // label and level. The quoted names are the JSON keys and the names used in "missing field"
  // errors.
  static constexpr auto wire_record() {
    return record("Sample", field<&Sample::count>("count"), field<&Sample::label>("label"),
                  field<&Sample::level>("level"));
  }
  friend bool operator==(const Sample&, const Sample&) = default;
};

// A single field exercises the singular "1 element" in the length message. It has no equality
// operator, since only its errors are compared.
struct Single {
  bool flag = false;
  static constexpr auto wire_record() { return record("Single", field<&Single::flag>("flag")); }
};

enum class Colour : std::uint8_t { kRed, kGreen, kDeepBlue };
// Names are matched to enumerators by position, so this order must follow the enum: kDeepBlue has
// the value 2 and takes the third name.
inline constexpr std::array<std::string_view, 3> kColourNames{"red", "green", "deepBlue"};
// The argument only selects the overload for this enum; its value is not used. The span stays
// valid because the array has static storage.
constexpr std::span<const std::string_view> wire_names(Colour) {
  return kColourNames;
}

// Uses Boost.JSON directly, so expected values do not depend on the parse function under test. It
// throws on malformed text.
boost::json::value json(std::string_view text) {
  return boost::json::parse(text);
}

// An unexpected success becomes "<read>", which matches no expected message, so it shows up as an
// ordinary mismatch instead of an access to a missing error.
template <typename T>
std::string error_of(std::string_view text) {
  Result<T> read_value = parse_as<T>(text);
  if (read_value) return "<read>";
  return read_value.error().message;
}

TEST(WireRecordTest, ReadsObjectFormIgnoringUnlistedKeys) {
  EXPECT_EQ(parse_as<Sample>(R"({"extra":[1,{"x":2}],"label":"a","count":7,"level":3})"),
            (Sample{7, "a", 3}));
  EXPECT_EQ(parse_as<Sample>(R"({"count":7,"label":"a"})"), (Sample{7, "a", std::nullopt}));
  EXPECT_EQ(parse_as<Sample>(R"({"count":7,"label":"a","level":null})"),
            (Sample{7, "a", std::nullopt}));
}

TEST(WireRecordTest, ReadsArrayFormWithOneElementPerField) {
  EXPECT_EQ(parse_as<Sample>(R"([7,"a",3])"), (Sample{7, "a", 3}));
  // In the array form null must hold the place of an empty optional; the next test shows that
  // leaving it out is an error.
  EXPECT_EQ(parse_as<Sample>(R"([7,"a",null])"), (Sample{7, "a", std::nullopt}));
}

TEST(WireRecordTest, ReportsShapeErrorsInTheirConventionalWords) {
  // Too few and too many elements are worded differently: a short array names the struct and its
  // field count, a long one does not. A number of the right kind but out of range, such as 256 for
  // u8, is an "invalid value", while a wrong kind is an "invalid type".
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"label":"a"})", "missing field `count`"},
      {R"({"count":1})", "missing field `label`"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"([7,"a"])", "invalid length 2, expected struct Sample with 3 elements"},
      {R"([7,"a",null,4])", "invalid length 4, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
      {R"(-5)", "invalid type: integer `-5`, expected struct Sample"},
      {R"("abc")", R"(invalid type: string "abc", expected struct Sample)"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Sample"},
      // A field's own error is reported as it is, before any missing field.
      {R"({"count":"7"})", R"(invalid type: string "7", expected u64)"},
      {R"({"count":1,"label":2})", "invalid type: integer `2`, expected a string"},
      {R"({"count":1,"label":"a","level":256})", "invalid value: integer `256`, expected u8"},
      {R"([7,"a",[]])", "invalid type: sequence, expected u8"},
      {R"(["a",7,null])", R"(invalid type: string "a", expected u64)"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(error_of<Sample>(text), expected) << text;
  }
  EXPECT_EQ(error_of<Single>("[]"), "invalid length 0, expected struct Single with 1 element");
  EXPECT_EQ(error_of<Single>("{}"), "missing field `flag`");
  EXPECT_EQ(error_of<Single>(R"({"flag":{}})"), "invalid type: map, expected a boolean");
}

TEST(WireValueTest, DescribesNumbersAndTextsInTheConventionalForm) {
  // Floating-point numbers keep a ".0" when whole. Plain notation covers 0.00001 up to below 1e16,
  // with an exponent outside that range. An integer of 2^64 fits no 64-bit type, so it arrives as
  // floating point, while 2^64 - 1 remains an integer.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"1.0", "floating point `1.0`"},
      {"-2.5", "floating point `-2.5`"},
      {"0.0", "floating point `0.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"123.456", "floating point `123.456`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1.25e20", "floating point `1.25e20`"},
      {"0.0001", "floating point `0.0001`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"false", "boolean `false`"},
      {"[]", "sequence"},
      {"{}", "map"},
      {R"("")", R"(string "")"},
      {R"("q\"b\\s\n\r\t\u0000\u0001\u007f\u0085é'")",
       R"(string "q\"b\\s\n\r\t\0\u{1}\u{7f}\u{85}é'")"},
      {R"("\u00a0€😀")", "string \"\u00a0€😀\""},
  };
  for (const auto& [text, expected] : cases) {
    // Within strings, quotes, backslashes and control characters are escaped, but the apostrophe,
    // accented letters, the no-break space and emoji appear as they are.
    EXPECT_EQ(describe(json(text)), expected) << text;
  }
}

TEST(WireIntegerTest, ChecksTheWidthOfEveryInteger) {
  EXPECT_EQ(parse_as<std::uint8_t>("255"), 255);
  EXPECT_EQ(parse_as<std::uint32_t>("4294967295"), 4294967295U);
  EXPECT_EQ(parse_as<std::uint64_t>("18446744073709551615"), 18446744073709551615ULL);
  // Boost.JSON stores this value as signed but the previous one as unsigned, so an unsigned target
  // must accept both kinds.
  EXPECT_EQ(parse_as<std::uint64_t>("9223372036854775807"), 9223372036854775807ULL);
  EXPECT_EQ(parse_as<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_as<std::int64_t>("9223372036854775807"), INT64_MAX);

  EXPECT_EQ(error_of<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of<std::uint8_t>("-1"), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(error_of<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  // One past the u64 maximum is reported as a wrong type, not as out of range, because the parser
  // has already turned it into a double.
  EXPECT_EQ(error_of<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  // A floating-point number is refused even when its value is whole.
  EXPECT_EQ(error_of<std::uint64_t>("5.0"), "invalid type: floating point `5.0`, expected u64");
  EXPECT_EQ(error_of<std::uint64_t>(R"("5")"), R"(invalid type: string "5", expected u64)");
  // 2^63 is a valid unsigned integer in the JSON but one more than i64 can hold.
  EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(WireContainerTest, ReadsSequencesOptionalsAndTuples) {
  EXPECT_EQ(parse_as<std::vector<std::optional<std::uint8_t>>>("[1,null,3]"),
            (std::vector<std::optional<std::uint8_t>>{1, std::nullopt, 3}));
  EXPECT_EQ(error_of<std::vector<std::uint8_t>>("{}"), "invalid type: map, expected a sequence");
  // The error of the failing element stands for the whole sequence, without its index.
  EXPECT_EQ(error_of<std::vector<std::uint8_t>>("[1,300]"),
            "invalid value: integer `300`, expected u8");

  using Pair = std::pair<std::string, Colour>;
  EXPECT_EQ(parse_as<Pair>(R"(["x","green"])"), (Pair{"x", Colour::kGreen}));
  EXPECT_EQ(error_of<Pair>(R"(["x"])"), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(error_of<Pair>(R"(["x","red",1])"),
            "invalid length 3, expected fewer elements in array");
  // Tuples are read from arrays only; an object keyed by position is not an alternative form.
  EXPECT_EQ(error_of<Pair>(R"({"0":"x"})"), "invalid type: map, expected a tuple of size 2");
  EXPECT_EQ(parse_as<std::tuple<bool>>("[true]"), std::tuple<bool>{true});

  // With a JSON value as the target, the content passes through unchanged.
  EXPECT_EQ(parse_as<boost::json::value>(R"({"b":[1,2.5,null]})"), json(R"({"b":[1,2.5,null]})"));
}

TEST(WireEnumTest, ReadsWireNamesAsStringsOrSingleKeyObjectsWithNull) {
  EXPECT_EQ(parse_as<Colour>(R"("deepBlue")"), Colour::kDeepBlue);
  EXPECT_EQ(parse_as<Colour>(R"({"red":null})"), Colour::kRed);
  EXPECT_EQ(wire_name(Colour::kDeepBlue), "deepBlue");

  // Names are case-sensitive, and the object form needs exactly one key with null as its value.
  // With the key `blue` the name is what gets reported, whereas `red` with a number fails on the
  // value.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"("blue")", "unknown variant `blue`, expected one of `red`, `green`, `deepBlue`"},
      {R"("Red")", "unknown variant `Red`, expected one of `red`, `green`, `deepBlue`"},
      {R"({"blue":null})", "unknown variant `blue`, expected one of `red`, `green`, `deepBlue`"},
      {R"({"red":1})", "invalid type: integer `1`, expected unit"},
      {R"({"red":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"red":null,"green":null})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(["red"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(error_of<Colour>(text), expected) << text;
  }
}

TEST(WireEnumTest, ListsExpectedNamesInTheConventionalWording) {
  // Prefixes of zero, one and two names reach the three short wordings; the "one of" form for
  // longer lists is covered by the three colours above.
  const std::array<std::string_view, 2> two{"a", "b"};
  EXPECT_EQ(unknown_variant("x", std::span(two).first(0)).message,
            "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_variant("x", std::span(two).first(1)).message,
            "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
}

TEST(WireEnumTest, ChecksTheShapeOfDataCarryingVariants) {
  // The four values are named locals, so they outlive every result taken from them below. Each is
  // a string or an object with a single key, which lets read_variant be dereferenced without a
  // check.
  const boost::json::value bare = json(R"("v")");
  const boost::json::value with_data = json(R"({"v":[1,2]})");
  const boost::json::value with_empty = json(R"({"v":[]})");
  const boost::json::value with_number = json(R"({"v":7})");

  EXPECT_EQ(read_newtype_data<std::uint8_t>(*read_variant(with_number)), 7);
  // A bare string names a variant without data, so every reader that needs data reports "unit
  // variant", while the expected part depends on the reader called.
  EXPECT_EQ(read_newtype_data<std::uint8_t>(*read_variant(bare)).error().message,
            "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ((*tuple_variant_elements(*read_variant(with_data), "tuple variant E::V"))->size(), 2U);
  EXPECT_EQ(tuple_variant_elements(*read_variant(bare), "tuple variant E::V").error().message,
            "invalid type: unit variant, expected tuple variant");
  // An empty array is reported as null, and this is the case where the label passed by the caller
  // appears. Data that is not an array, as in the next check, gets the generic "tuple variant"
  // instead.
  EXPECT_EQ(tuple_variant_elements(*read_variant(with_empty), "tuple variant E::V").error().message,
            "invalid type: null, expected tuple variant E::V");
  EXPECT_EQ(
      tuple_variant_elements(*read_variant(with_number), "tuple variant E::V").error().message,
      "invalid type: integer `7`, expected tuple variant");
  EXPECT_EQ(struct_variant_fields(*read_variant(bare)).error().message,
            "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(struct_variant_fields(*read_variant(with_data)).error().message,
            "invalid type: sequence, expected struct variant");
}

TEST(WireUntaggedTest, TakesTheFirstAlternativeThatReadsAndDropsTheirErrors) {
  using Either = std::variant<std::string, Sample, std::pair<std::string, Colour>>;
  // The order of the template arguments is the order of the attempts, and it fixes the index in
  // the resulting variant.
  const auto read_either = [](std::string_view text) {
    return read_untagged<std::string, Sample, std::pair<std::string, Colour>>(json(text), "Either");
  };
  // Building the expected value by index also checks which alternative was chosen, not just its
  // content.
  EXPECT_EQ(read_either(R"("abc")"), Either(std::in_place_index<0>, "abc"));
  EXPECT_EQ(read_either(R"({"count":1,"label":"a"})"),
            Either(std::in_place_index<1>, Sample{1, "a", std::nullopt}));
  // A three-element array fits Sample, which is tried before the pair.
  EXPECT_EQ(read_either(R"([1,"a",null])"),
            Either(std::in_place_index<1>, Sample{1, "a", std::nullopt}));
  // Two elements are too few for Sample, so reading falls through to the pair.
  EXPECT_EQ(read_either(R"(["a","red"])"),
            Either(std::in_place_index<2>, std::pair<std::string, Colour>{"a", Colour::kRed}));
  // {"count":1} would say "missing field `label`" if read as Sample, but here that detail is lost
  // in the common message.
  for (const std::string_view text : {"5", R"(["a","blue"])", R"({"count":1})", "null"}) {
    EXPECT_EQ(read_either(text).error().message,
              "data did not match any variant of untagged enum Either")
        << text;
  }
}

TEST(WireParseTest, RefusesAKeyRepeatedInOneObject) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"count":1,"label":"a","count":2})", "duplicate field `count`"},
      // The same key spelled with an escape.
      {R"({"a":1,"\u0061":2})", "duplicate field `a`"},
      // Repeats in nested objects, and the key whose second occurrence comes first.
      {R"({"x":[{"b":1,"c":1,"c":2,"b":2}]})", "duplicate field `c`"},
      {R"({"k01":0,"k02":0,"k03":0,"k04":0,"k05":0,"k06":0,"k07":0,"k08":0,"k09":0,"k10":0,
           "k11":0,"k12":0,"k13":0,"k14":0,"k15":0,"k16":0,"k17":0,"k09":1,"k03":1})",
       "duplicate field `k09`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse(text).error().message, expected) << text;
  }
  // parse_as applies the same check, so a repeated field never reaches the record reader, where
  // one value would have to win.
  EXPECT_EQ(error_of<Sample>(R"({"count":1,"label":"a","label":"b"})"), "duplicate field `label`");
}

TEST(WireParseTest, AcceptsTheSameKeyInDifferentObjects) {
  // "a" is a key in four different objects and also a string value; repeats count only within one
  // object.
  const std::string_view text = R"( {"a":{"a":1},"b":[{"a":1},{"a":2}],"c":"a"} )";
  ASSERT_TRUE(parse(text).has_value());
  EXPECT_EQ(*parse(text), json(text));
  // The two surrogate escapes combine into a single character.
  EXPECT_EQ(*parse(R"({"s":"\u00e9\ud83d\ude00"})"), json(R"({"s":"é😀"})"));
}

TEST(WireParseTest, ReportsMalformedTextsWithTheParserMessage) {
  // Text that ends too early, an empty one included, is "incomplete JSON", and anything but
  // whitespace after a finished value is "extra data". Comments are not accepted, so the note
  // counts as extra data.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", "incomplete JSON"},  {"{\"a\":1", "incomplete JSON"},     {"{} x", "extra data"},
      {"[1,]", "syntax error"}, {"{\"a\":1} // note", "extra data"}, {"\"\xff\"", "syntax error"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse(text).error().message, expected) << text;
  }
  // Strings hold well-formed UTF-8 only, so an error message never quotes an overlong form, a
  // surrogate or a value above U+10FFFF.
  for (const std::string_view ill_formed : {"\"\xC0\xA2\"", "\"\xE0\x80\x8A\"", "\"\xED\xA0\x80\"",
                                            "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\""}) {
    EXPECT_EQ(parse(ill_formed).error().message, "syntax error") << ill_formed;
  }
  // Builds arrays nested to the given depth: a depth of 2 gives [[]].
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit is inclusive: 128 levels are read and the 129th is refused.
  EXPECT_TRUE(parse(nested(128)).has_value());
  EXPECT_EQ(parse(nested(129)).error().message, "too deep");
}

}  // namespace
}  // namespace sdk::wire
