#include "sdk/wire/parse.hpp"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sdk::wire {
namespace {

// Deep enough for any account the chain node interprets for us, shallow enough that the
// recursive readers and destructors stay far from the stack limit.
constexpr std::size_t kMaxDepth = 128;

// The keys of the objects that are still open, so that a repeated key is found when its object
// closes. Keys are copied: the parser hands them out from a buffer it reuses.
class KeyTracker {
 public:
  void open() { starts_.push_back(keys_.size()); }

  void add(std::string key) { keys_.push_back(std::move(key)); }

  // Closes the innermost object. Returns the repeated key whose second occurrence comes first,
  // if any key of the object repeats.
  std::optional<std::string> close() {
    const std::size_t start = starts_.back();
    starts_.pop_back();
    std::optional<std::string> repeated = find_repeat(start);
    keys_.resize(start);
    return repeated;
  }

 private:
  std::optional<std::string> find_repeat(std::size_t start) const {
    const std::size_t count = keys_.size() - start;
    // Typical records have a handful of keys: compare pairwise.
    if (count <= 16) {
      for (std::size_t j = start + 1; j < keys_.size(); ++j) {
        for (std::size_t i = start; i < j; ++i) {
          if (keys_[i] == keys_[j]) return keys_[j];
        }
      }
      return std::nullopt;
    }
    // A large object: sort so that the cost stays O(n log n) whatever the sender puts in it.
    std::vector<std::pair<std::string_view, std::size_t>> sorted;
    sorted.reserve(count);
    for (std::size_t i = start; i < keys_.size(); ++i)
      sorted.emplace_back(keys_[i], i);
    std::ranges::sort(sorted);
    std::optional<std::size_t> first_repeat;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      // Equal keys are ordered by position, so sorted[i] is a later occurrence.
      if (sorted[i].first == sorted[i - 1].first &&
          (!first_repeat || sorted[i].second < *first_repeat)) {
        first_repeat = sorted[i].second;
      }
    }
    if (!first_repeat) return std::nullopt;
    return keys_[*first_repeat];
  }

  std::vector<std::string> keys_;
  std::vector<std::size_t> starts_;
};

// Builds the value exactly as boost::json::parser does, and tracks keys on the side.
struct Handler {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack stack;
  KeyTracker keys;
  std::string key_so_far;
  std::optional<std::string> repeated_key;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    keys.open();
    return true;
  }
  bool on_object_end(std::size_t n, boost::json::error_code& ec) {
    repeated_key = keys.close();
    if (repeated_key) {
      ec = boost::json::error::syntax;
      return false;
    }
    stack.push_object(n);
    return true;
  }

  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    stack.push_array(n);
    return true;
  }

  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    key_so_far.append(part.data(), part.size());
    stack.push_chars(part);
    return true;
  }
  bool on_key(boost::json::string_view last, std::size_t, boost::json::error_code&) {
    key_so_far.append(last.data(), last.size());
    keys.add(std::exchange(key_so_far, {}));
    stack.push_key(last);
    return true;
  }

  bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    stack.push_chars(part);
    return true;
  }
  bool on_string(boost::json::string_view last, std::size_t, boost::json::error_code&) {
    stack.push_string(last);
    return true;
  }

  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code&) {
    stack.push_int64(value);
    return true;
  }
  bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code&) {
    stack.push_uint64(value);
    return true;
  }
  bool on_double(double value, boost::json::string_view, boost::json::error_code&) {
    stack.push_double(value);
    return true;
  }
  bool on_bool(bool value, boost::json::error_code&) {
    stack.push_bool(value);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    stack.push_null();
    return true;
  }

  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

}  // namespace

Result<boost::json::value> parse(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<Handler> parser(options);
  parser.handler().stack.reset();

  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (parser.handler().repeated_key)
    return std::unexpected(duplicate_field(*parser.handler().repeated_key));
  if (!ec && !parser.done()) ec = boost::json::error::incomplete;
  if (ec) return std::unexpected(Error{ec.message()});
  return parser.handler().stack.release();
}

}  // namespace sdk::wire
