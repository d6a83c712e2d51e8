#pragma once

// A fast reader for the common form of a program-accounts reply: the whole body of a 2xx answer
// whose "result" is a bare list of keyed accounts with "base64" data. It only ever gives the
// answer the general path (the Boost.JSON parse and the wire readers) would give; for anything
// it does not recognise it gives none and the caller takes the general path, which then reports
// whatever is wrong with exactly its own errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rpc_client {

class ProgramAccountsReader {
 public:
  // The list is read in pieces of about `piece_size` bytes, each indexed on its own.
  static constexpr std::size_t kPieceSize = 256 * 1024;
  explicit ProgramAccountsReader(std::size_t piece_size = kPieceSize);
  ~ProgramAccountsReader();
  ProgramAccountsReader(ProgramAccountsReader&&) noexcept;
  ProgramAccountsReader& operator=(ProgramAccountsReader&&) noexcept;

  // The account addresses, in the reply's order, as base58 texts. Every entry is checked as the
  // general path checks it: address and owner keys parsed, data decoded (into a scratch buffer
  // that is reused, since only the addresses are kept). A key text that parses is the canonical
  // text of its key, so the texts equal the printed keys. None when the body is not in the
  // common form or any entry fails. `body` may grow by a few bytes of spare capacity, which the
  // parser needs past the last byte; a few of its bytes are changed while it is read and put
  // back before the call returns.
  [[nodiscard]] std::optional<std::vector<std::string>> read_addresses(std::string& body);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::size_t piece_size_;
};

}  // namespace rpc_client
