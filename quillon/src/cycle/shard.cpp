#include "quillon/cycle/shard.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "quillon/config/whole_number.hpp"

namespace quillon {

std::uint64_t shard_hash(const sdk::Pubkey::Bytes& pda) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(pda.data(), pda.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    // Only a libcrypto without SHA-256 fails here; no PDA could be placed then.
    std::abort();
  }
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < 8; ++i)
    hash = (hash << 8) | digest[i];
  return hash;
}

std::optional<Shard> Shard::parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto count = whole_number(text.substr(slash + 1), 1, kMaxCount);
  if (!count) return std::nullopt;
  const auto index = whole_number(text.substr(0, slash), 0, *count - 1);
  if (!index) return std::nullopt;
  return Shard{.index = static_cast<std::uint32_t>(*index),
               .count = static_cast<std::uint32_t>(*count)};
}

bool Shard::holds(std::string_view pda) const {
  const auto key = sdk::Pubkey::from_str(pda);
  if (!key) return index == 0;
  return shard_hash(key->bytes()) % count == index;
}

}  // namespace quillon
