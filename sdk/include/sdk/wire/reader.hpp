#pragma once

// Reading chain wire records out of an already parsed JSON value.
//
// Every record the chain node sends follows one set of rules, and this reader is the one place
// that applies them:
// - A record is a JSON object. Keys it does not list are ignored; a listed key that is missing
//   fails with "missing field `key`" unless the field is a std::optional, which then stays
//   empty (as it does for null).
// - A record may also come as a JSON array of its field values in field order, exactly one per
//   field (null for an empty optional). A short array fails with "invalid length N, expected
//   struct X with K elements", a long one with "invalid length N, expected fewer elements in
//   array".
// - Anything else fails with "invalid type: <what>, expected struct X".
// - Enumerations are read by wire name, as a string or as an object whose single key is the
//   name; untagged either-types try their alternatives in order.
// A key repeated inside one object is caught when the text is parsed (see parse.hpp):
// boost::json::object keeps only one value per key, so the reader could not see it.
//
// Declaring a record takes one static member function that lists its fields:
//
//   struct RpcBlockhash {
//     std::string blockhash;
//     std::uint64_t last_valid_block_height = 0;
//
//     static constexpr auto wire_record() {
//       return wire::record("RpcBlockhash", wire::field<&RpcBlockhash::blockhash>("blockhash"),
//                           wire::field<&RpcBlockhash::last_valid_block_height>(
//                               "lastValidBlockHeight"));
//     }
//   };
//
// after which wire::read<RpcBlockhash>(json) reads it. A record is a default-constructible
// struct that declares every listed member itself (not in a base class), and the Reader of each
// member's type must be declared before the record is read. Other types get
// a reader by specialising wire::Reader<T> with `static Result<T> read(const
// boost::json::value&)`.
//
// Readers never throw, and a failed read gives no partial value.

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/wire/error.hpp"

namespace sdk::wire {

// The reader of one type. The primary template is left undefined: a type is readable once a
// specialisation (or one of the families below) covers it.
template <typename T>
struct Reader;

template <typename T>
[[nodiscard]] Result<T> read(const boost::json::value& json) {
  return Reader<T>::read(json);
}

// ---------------------------------------------------------------------------------------------
// Records

namespace detail {

// Reads `json` into one field of the object at `target`.
using ReadInto = Result<void> (*)(void* target, const boost::json::value& json);

struct FieldReader {
  std::string_view key;
  bool optional = false;
  ReadInto read = nullptr;
};

template <typename Pointer>
struct MemberPointer;
template <typename Class, typename Member>
struct MemberPointer<Member Class::*> {
  using ClassType = Class;
  using MemberType = Member;
};

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <auto Member>
Result<void> read_member(void* target, const boost::json::value& json) {
  using Pointer = MemberPointer<decltype(Member)>;
  Result<typename Pointer::MemberType> value = Reader<typename Pointer::MemberType>::read(json);
  if (!value) return std::unexpected(std::move(value).error());
  static_cast<typename Pointer::ClassType*>(target)->*Member = std::move(*value);
  return {};
}

// The object form: listed keys in document order, then the first missing required field.
[[nodiscard]] Result<void> read_fields(const boost::json::object& json,
                                       std::span<const FieldReader> fields, void* target);

// The array form: exactly one element per field; `length_expectation` names the expected shape
// in the error of a short array.
[[nodiscard]] Result<void> read_elements(const boost::json::array& json,
                                         std::string_view length_expectation,
                                         std::span<const FieldReader> fields, void* target);

// Either form, or "invalid type: ..., expected struct <name>".
[[nodiscard]] Result<void> read_record(const boost::json::value& json, std::string_view name,
                                       std::span<const FieldReader> fields, void* target);

}  // namespace detail

// A record's wire description: its name in error texts and its fields in wire order.
template <std::size_t N>
struct RecordLayout {
  std::string_view name;
  std::array<detail::FieldReader, N> fields;
};

// One field: the wire key of the data member `Member`. A std::optional member is optional on
// the wire; every other member is required.
template <auto Member>
[[nodiscard]] constexpr detail::FieldReader field(std::string_view key) {
  using MemberType = typename detail::MemberPointer<decltype(Member)>::MemberType;
  return detail::FieldReader{key, detail::kIsOptional<MemberType>, &detail::read_member<Member>};
}

template <typename... Fields>
[[nodiscard]] constexpr RecordLayout<sizeof...(Fields)> record(std::string_view name,
                                                               Fields... fields) {
  static_assert(sizeof...(Fields) <= 64, "the reader tracks the fields of a record in 64 bits");
  return RecordLayout<sizeof...(Fields)>{name, {fields...}};
}

template <typename T>
concept WireRecord = requires {
  { T::wire_record().name } -> std::convertible_to<std::string_view>;
};

template <WireRecord T>
struct Reader<T> {
  [[nodiscard]] static Result<T> read(const boost::json::value& json) {
    static constexpr auto kLayout = T::wire_record();
    T record{};
    if (Result<void> done = detail::read_record(json, kLayout.name, kLayout.fields, &record);
        !done) {
      return std::unexpected(std::move(done).error());
    }
    return record;
  }
};

// ---------------------------------------------------------------------------------------------
// Enumerations

// An enumeration value as it arrives: its variant name, and the value under that name when it
// came as a single-key object (nullptr when it came as a bare string).
struct Variant {
  std::string_view name;
  const boost::json::value* data = nullptr;
};

// A string, or an object with exactly one key. Otherwise fails with "invalid type: ...,
// expected string or map" or "invalid value: map, expected map with a single key".
[[nodiscard]] Result<Variant> read_variant(const boost::json::value& json);

// The position of `name` in `names`, or "unknown variant `name`, expected one of ...".
[[nodiscard]] Result<std::size_t> find_variant(std::string_view name,
                                               std::span<const std::string_view> names);

// A variant that carries nothing: a bare string, or a single-key object whose value is null.
[[nodiscard]] Result<void> read_unit_data(const Variant& variant);

// A variant that carries one value, which must come as a single-key object.
template <typename T>
[[nodiscard]] Result<T> read_newtype_data(const Variant& variant) {
  if (variant.data == nullptr)
    return std::unexpected(invalid_type_named("unit variant", "newtype variant"));
  return read<T>(*variant.data);
}

// The elements of a variant that carries a tuple: the value must be a non-empty array.
// `expectation` names the variant ("tuple variant X::Y") in the error for an empty array.
[[nodiscard]] Result<const boost::json::array*> tuple_variant_elements(
    const Variant& variant, std::string_view expectation);

// The fields of a variant that carries a record: the value must be an object.
[[nodiscard]] Result<const boost::json::object*> struct_variant_fields(const Variant& variant);

// Unit-only enumerations: an enum E is readable once its namespace declares
//   constexpr std::span<const std::string_view> wire_names(E);
// listing the wire name of every enumerator, indexed by the enumerator's value (0, 1, ...).
template <typename E>
concept WireEnum = std::is_enum_v<E> && requires(E value) {
  { wire_names(value) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <WireEnum E>
[[nodiscard]] constexpr std::string_view wire_name(E value) {
  return wire_names(value)[static_cast<std::size_t>(std::to_underlying(value))];
}

template <WireEnum E>
struct Reader<E> {
  [[nodiscard]] static Result<E> read(const boost::json::value& json) {
    Result<Variant> variant = read_variant(json);
    if (!variant) return std::unexpected(std::move(variant).error());
    Result<std::size_t> index = find_variant(variant->name, wire_names(E{}));
    if (!index) return std::unexpected(std::move(index).error());
    if (Result<void> unit = read_unit_data(*variant); !unit) {
      return std::unexpected(std::move(unit).error());
    }
    return static_cast<E>(*index);
  }
};

// Untagged either-types: the first alternative whose reader accepts `json`, in the order
// given. The errors of the single attempts are dropped; when none fits, the error is "data did
// not match any variant of untagged enum <enum_name>".
template <typename... Alternatives>
[[nodiscard]] Result<std::variant<Alternatives...>> read_untagged(const boost::json::value& json,
                                                                  std::string_view enum_name) {
  using Either = std::variant<Alternatives...>;
  std::optional<Either> found;
  const auto attempt = [&]<std::size_t I>() {
    using Alternative = std::variant_alternative_t<I, Either>;
    Result<Alternative> value = Reader<Alternative>::read(json);
    if (!value) return false;
    found.emplace(std::in_place_index<I>, std::move(*value));
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (attempt.template operator()<I>() || ...);
  }(std::index_sequence_for<Alternatives...>{});
  if (!found) return std::unexpected(no_matching_variant(enum_name));
  return std::move(*found);
}

// ---------------------------------------------------------------------------------------------
// Built-in readers

template <>
struct Reader<bool> {
  [[nodiscard]] static Result<bool> read(const boost::json::value& json);
};

template <>
struct Reader<std::string> {
  [[nodiscard]] static Result<std::string> read(const boost::json::value& json);
};

// Any JSON value, kept as it came.
template <>
struct Reader<boost::json::value> {
  [[nodiscard]] static Result<boost::json::value> read(const boost::json::value& json);
};

namespace detail {

// Integers of any width: a JSON integer within [min, max]. A float or a non-number fails with
// "invalid type", an integer out of range with "invalid value: integer `N`, expected <name>".
[[nodiscard]] Result<std::uint64_t> read_unsigned(const boost::json::value& json, std::uint64_t max,
                                                  std::string_view name);
[[nodiscard]] Result<std::int64_t> read_signed(const boost::json::value& json, std::int64_t min,
                                               std::int64_t max, std::string_view name);

template <typename T>
constexpr std::string_view integer_name() {
  constexpr bool kSigned = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return kSigned ? "i8" : "u8";
    case 2:
      return kSigned ? "i16" : "u16";
    case 4:
      return kSigned ? "i32" : "u32";
    default:
      return kSigned ? "i64" : "u64";
  }
}

}  // namespace detail

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Reader<T> {
  [[nodiscard]] static Result<T> read(const boost::json::value& json) {
    if constexpr (std::is_signed_v<T>) {
      Result<std::int64_t> value =
          detail::read_signed(json, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                              detail::integer_name<T>());
      if (!value) return std::unexpected(std::move(value).error());
      return static_cast<T>(*value);
    } else {
      Result<std::uint64_t> value =
          detail::read_unsigned(json, std::numeric_limits<T>::max(), detail::integer_name<T>());
      if (!value) return std::unexpected(std::move(value).error());
      return static_cast<T>(*value);
    }
  }
};

// Null is none; anything else is read as T.
template <typename T>
struct Reader<std::optional<T>> {
  [[nodiscard]] static Result<std::optional<T>> read(const boost::json::value& json) {
    if (json.is_null()) return std::optional<T>();
    Result<T> value = Reader<T>::read(json);
    if (!value) return std::unexpected(std::move(value).error());
    return std::optional<T>(std::move(*value));
  }
};

// A JSON array, every element read as T.
template <typename T>
struct Reader<std::vector<T>> {
  [[nodiscard]] static Result<std::vector<T>> read(const boost::json::value& json) {
    const boost::json::array* elements = json.if_array();
    if (elements == nullptr) return std::unexpected(invalid_type(json, "a sequence"));
    std::vector<T> out;
    out.reserve(elements->size());
    for (const boost::json::value& element : *elements) {
      Result<T> value = Reader<T>::read(element);
      if (!value) return std::unexpected(std::move(value).error());
      out.push_back(std::move(*value));
    }
    return out;
  }
};

namespace detail {

// The expectation texts of tuples, by size.
inline constexpr std::array<std::string_view, 5> kTupleExpectations{
    "a tuple of size 0", "a tuple of size 1", "a tuple of size 2", "a tuple of size 3",
    "a tuple of size 4"};

template <typename Tuple, std::size_t I>
Result<void> read_tuple_element(void* target, const boost::json::value& json) {
  using Element = std::tuple_element_t<I, Tuple>;
  Result<Element> value = Reader<Element>::read(json);
  if (!value) return std::unexpected(std::move(value).error());
  std::get<I>(*static_cast<Tuple*>(target)) = std::move(*value);
  return {};
}

// One reader per tuple element, for read_elements.
template <typename Tuple>
inline constexpr auto kTupleElements = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<FieldReader, sizeof...(I)>{
      FieldReader{"", false, &read_tuple_element<Tuple, I>}...};
}(std::make_index_sequence<std::tuple_size_v<Tuple>>{});

// Reads a JSON array of exactly one element per tuple element; "a tuple of size N" otherwise.
template <typename Tuple>
Result<Tuple> read_tuple(const boost::json::value& json) {
  constexpr std::size_t kSize = std::tuple_size_v<Tuple>;
  static_assert(kSize < kTupleExpectations.size());
  constexpr std::string_view kExpectation = kTupleExpectations[kSize];
  const boost::json::array* elements = json.if_array();
  if (elements == nullptr) return std::unexpected(invalid_type(json, kExpectation));
  Tuple out{};
  if (Result<void> done = read_elements(*elements, kExpectation, kTupleElements<Tuple>, &out);
      !done) {
    return std::unexpected(std::move(done).error());
  }
  return out;
}

}  // namespace detail

template <typename... T>
struct Reader<std::tuple<T...>> {
  [[nodiscard]] static Result<std::tuple<T...>> read(const boost::json::value& json) {
    return detail::read_tuple<std::tuple<T...>>(json);
  }
};

template <typename A, typename B>
struct Reader<std::pair<A, B>> {
  [[nodiscard]] static Result<std::pair<A, B>> read(const boost::json::value& json) {
    return detail::read_tuple<std::pair<A, B>>(json);
  }
};

// The value of a variant that carries a tuple (see tuple_variant_elements), read into Tuple, one
// element per tuple element. `name` is the variant's full name, as in
// "TransactionError::InstructionError".
template <typename Tuple>
[[nodiscard]] Result<Tuple> read_tuple_variant(const Variant& variant, std::string_view name) {
  const std::string expectation = "tuple variant " + std::string(name);
  Result<const boost::json::array*> elements = tuple_variant_elements(variant, expectation);
  if (!elements) return std::unexpected(std::move(elements).error());
  Tuple out{};
  const std::string length_expectation = expectation + " with " +
                                         std::to_string(std::tuple_size_v<Tuple>) +
                                         (std::tuple_size_v<Tuple> == 1 ? " element" : " elements");
  if (Result<void> done = detail::read_elements(**elements, length_expectation,
                                                detail::kTupleElements<Tuple>, &out);
      !done) {
    return std::unexpected(std::move(done).error());
  }
  return out;
}

// The value of a variant that carries a record: an object holding the fields of T.
template <WireRecord T>
[[nodiscard]] Result<T> read_struct_variant(const Variant& variant) {
  static constexpr auto kLayout = T::wire_record();
  Result<const boost::json::object*> fields = struct_variant_fields(variant);
  if (!fields) return std::unexpected(std::move(fields).error());
  T out{};
  if (Result<void> done = detail::read_fields(**fields, kLayout.fields, &out); !done) {
    return std::unexpected(std::move(done).error());
  }
  return out;
}

}  // namespace sdk::wire
