/*
 * Gives each signer error its text through a visitor. Kinds without detail have a fixed phrase,
 * and most kinds that carry text put a prefix before it, so Custom with "x" reads "custom error:
 * x".
 */
#include "rpc_client_api/signer_error.hpp"

#include <string_view>

namespace rpc_client_api {
namespace {

// The overloads must cover the whole variant in the header, or std::visit does not compile.
struct SignerErrorText {
  std::string operator()(const SignerError::KeypairPubkeyMismatch&) const {
    return "keypair-pubkey mismatch";
  }
  std::string operator()(const SignerError::NotEnoughSigners&) const {
    return "not enough signers";
  }
  std::string operator()(const SignerError::Transaction&) const { return "transaction error"; }
  std::string operator()(const SignerError::Custom& e) const { return "custom error: " + e.text; }
  std::string operator()(const SignerError::Presigner&) const { return "presigner error"; }
  std::string operator()(const SignerError::Connection& e) const {
    return "connection error: " + e.text;
  }
  std::string operator()(const SignerError::InvalidInput& e) const {
    return "invalid input: " + e.text;
  }
  std::string operator()(const SignerError::NoDeviceFound&) const { return "no device found"; }
  // The two message kinds have no prefix, so an empty text prints as an empty string.
  std::string operator()(const SignerError::Message& e) const { return e.text; }
  std::string operator()(const SignerError::OtherMessage& e) const { return e.text; }
  std::string operator()(const SignerError::TooManySigners&) const { return "too many signers"; }
};

}  // namespace

std::string to_string(const SignerError& error) {
  return std::visit(SignerErrorText{}, error.value);
}

}  // namespace rpc_client_api
