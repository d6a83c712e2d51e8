// Build step: checks the configured deposit program id and writes it as a header of 32 bytes,
// so that a wrong id stops the build instead of the daemon.
//
//   embed_program_id <base58 text> <output header>

#include <cstdio>
#include <fstream>
#include <string_view>

#include "sdk/pubkey.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_program_id <base58 text> <output header>\n");
    return 2;
  }
  auto key = sdk::Pubkey::from_str(argv[1]);
  if (!key) {
    std::fprintf(stderr,
                 "QUILLON_DEPOSIT_PROGRAM_ID \"%s\" is not the base58 text of a 32-byte key\n",
                 argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << "#pragma once\n// Generated from QUILLON_DEPOSIT_PROGRAM_ID=" << argv[1]
      << "; do not edit.\n#include \"sdk/pubkey.hpp\"\nnamespace quillon {\n"
      << "inline constexpr sdk::Pubkey::Bytes kDepositProgramIdBytes{";
  for (std::size_t i = 0; i < key->bytes().size(); ++i) {
    out << (i == 0 ? "" : ", ") << static_cast<int>(key->bytes()[i]);
  }
  out << "};\n}  // namespace quillon\n";
  return out.good() ? 0 : 1;
}
