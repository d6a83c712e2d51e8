#include "quillon/cycle/shard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "test_support/keys.hpp"

namespace quillon {
namespace {

sdk::Pubkey::Bytes bytes_of(std::initializer_list<int> pattern) {
  sdk::Pubkey::Bytes bytes{};
  if (pattern.size() == 1) {
    bytes.fill(static_cast<std::uint8_t>(*pattern.begin()));
  } else {
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(*pattern.begin()));
  }
  return bytes;
}

// The hash is what instances of every build agree on: these values (computed apart, by
// another SHA-256) must never change.
TEST(ShardHash, IsTheFirstEightBytesOfTheSha256OfTheKeyReadBigEndian) {
  EXPECT_EQ(shard_hash(bytes_of({0})), 0x66687aadf862bd77u);
  EXPECT_EQ(shard_hash(bytes_of({1, 2})), 0xae216c2ef5247a37u);  // bytes 1, 2, ..., 32
  EXPECT_EQ(shard_hash(bytes_of({0xff})), 0xaf9613760f72635fu);

  const Shard third{.index = 2, .count = 3};
  EXPECT_TRUE(third.holds(sdk::Pubkey(bytes_of({0xff})).to_string()));  // 0x...635f % 3 == 2
  EXPECT_FALSE(third.holds(sdk::Pubkey(bytes_of({0})).to_string()));
  EXPECT_TRUE(
      (Shard{.index = 863, .count = 1024}).holds(sdk::Pubkey(bytes_of({0xff})).to_string()));
}

TEST(Shard, EveryPdaBelongsToExactlyOneShardOfAnySplit) {
  for (const std::uint32_t count : {1u, 2u, 3u, 7u, 1024u}) {
    std::vector<int> per_shard(count, 0);
    for (int seed = 0; seed < 600; ++seed) {
      const std::string pda = test_support::key_text(seed % 200, seed / 200);
      int holders = 0;
      for (std::uint32_t index = 0; index < count; ++index) {
        if ((Shard{index, count}).holds(pda)) {
          ++holders;
          ++per_shard[index];
        }
      }
      EXPECT_EQ(holders, 1) << pda << " in " << count;
    }
    if (count <= 7) {
      for (const int held : per_shard)
        EXPECT_GT(held, 600 / static_cast<int>(count) / 2) << count;  // no shard left idle
    }
  }
  // A text that is no key's has no hash; shard 0 takes it, so one instance still handles it.
  EXPECT_TRUE((Shard{0, 3}).holds("not-a-key"));
  EXPECT_FALSE((Shard{1, 3}).holds("not-a-key"));
}

TEST(Shard, ParsesIndexSlashCount) {
  const std::vector<std::pair<std::string, std::optional<Shard>>> cases = {
      {"0/1", Shard{0, 1}},      {"2/3", Shard{2, 3}},   {"1023/1024", Shard{1023, 1024}},
      {"007/010", Shard{7, 10}}, {"3/3", std::nullopt},  {"0/0", std::nullopt},
      {"0/1025", std::nullopt},  {"-1/3", std::nullopt}, {"1/+3", std::nullopt},
      {" 1/3", std::nullopt},    {"1/3 ", std::nullopt}, {"1 / 3", std::nullopt},
      {"1/", std::nullopt},      {"/3", std::nullopt},   {"1", std::nullopt},
      {"1/3/5", std::nullopt},   {"a/b", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Shard::parse(text), expected) << text;
  }
}

}  // namespace
}  // namespace quillon
