#pragma once

// The error of signing a transaction. Nothing in this client signs, but the client error carries
// this kind so that every chain operation shares one error type.

#include <string>
#include <variant>

#include "sdk/transaction_error.hpp"

namespace rpc_client_api {

struct SignerError {
  struct KeypairPubkeyMismatch {};
  struct NotEnoughSigners {};
  // Printed without the error it carries.
  struct Transaction {
    sdk::TransactionError error;
  };
  struct Custom {
    std::string text;
  };
  // A presigner failed; its reason is not printed.
  struct Presigner {};
  struct Connection {
    std::string text;
  };
  struct InvalidInput {
    std::string text;
  };
  struct NoDeviceFound {};
  struct Message {
    std::string text;
  };
  struct OtherMessage {
    std::string text;
  };
  struct TooManySigners {};

  std::variant<KeypairPubkeyMismatch, NotEnoughSigners, Transaction, Custom, Presigner, Connection,
               InvalidInput, NoDeviceFound, Message, OtherMessage, TooManySigners>
      value;
};

[[nodiscard]] std::string to_string(const SignerError& error);

}  // namespace rpc_client_api
