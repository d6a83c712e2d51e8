#pragma once

// What the sender makes of the body of a node's 2xx answer. Kept apart from the transport (no
// Asio, no libcurl) so that it can be exercised on its own.

#include <spdlog/logger.h>

#include <boost/json/value.hpp>
#include <memory>
#include <string_view>

#include "rpc_client/rpc_sender.hpp"

namespace rpc_client {

// The "result" of the whole body of a node's 2xx answer, or the error the body reports.
[[nodiscard]] Result<boost::json::value> decode_reply(std::string_view body);

// The HTTP client's decode error for a body that could not be read or parsed.
[[nodiscard]] rpc_client_api::client_error::HttpError decode_error(std::string_view reason,
                                                                   int curl_code = 0);

// The sender's logger, target "vostra_rpc_client::http_sender". The daemon's log filter applies
// to it: it is made from the default logger's sinks the first time it is needed.
[[nodiscard]] std::shared_ptr<spdlog::logger> sender_logger();

}  // namespace rpc_client
