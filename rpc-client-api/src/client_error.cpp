/*
 * Turns a client error kind into text by dispatching on the alternative it holds: some kinds use
 * their own formatter, others give their stored message, and only middleware and custom errors
 * gain a prefix here.
 */
#include "rpc_client_api/client_error.hpp"

namespace rpc_client_api::client_error {
namespace {

// std::visit needs a usable overload for each alternative, so a kind added without one stops the
// build.
struct KindText {
  std::string operator()(const IoError& e) const { return e.code.message(); }
  std::string operator()(const HttpError& e) const { return e.message; }
  std::string operator()(const MiddlewareError& e) const { return "Middleware: " + e.message; }
  std::string operator()(const RpcError& e) const { return to_string(e); }
  std::string operator()(const sdk::wire::Error& e) const { return e.message; }
  std::string operator()(const SignerError& e) const { return to_string(e); }
  std::string operator()(const sdk::TransactionError& e) const { return sdk::to_string(e); }
  std::string operator()(const CustomError& e) const { return "Custom: " + e.message; }
};

}  // namespace

std::string to_string(const ErrorKind& kind) {
  return std::visit(KindText{}, kind);
}

}  // namespace rpc_client_api::client_error
