#include "devstack/runner.hpp"

#include <httplib.h>

#include <boost/json.hpp>
#include <thread>

namespace devstack {
namespace {

std::string pda_of(const std::string& body) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(body, ec);
  if (ec || !value.is_object()) return {};
  const boost::json::value* pda = value.as_object().if_contains("deposit_request_pda");
  return pda != nullptr && pda->is_string() ? std::string(pda->get_string()) : std::string();
}

}  // namespace

RunnerStandIn::RunnerStandIn(const std::optional<TlsFiles>& tls) : server_(tls) {
  server_.server().Post(
      "/sweep-deposit", [this](const httplib::Request& request, httplib::Response& response) {
        RunnerPost post{.pda = pda_of(request.body),
                        .body = request.body,
                        .content_type = request.get_header_value("Content-Type"),
                        .received = std::chrono::steady_clock::now()};
        RunnerScript script;
        {
          std::lock_guard lock(mutex_);
          posts_.push_back(post);
          script = script_;
        }
        if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
        response.status = script.status;
        if (!script.body.empty()) {
          response.set_content(script.body, "application/json");
        } else if (post.pda.empty()) {
          response.status = 400;
          response.set_content(R"({"error":"deposit_request_pda must be a string"})",
                               "application/json");
        } else {
          response.set_content(boost::json::serialize(boost::json::object{
                                   {"accepted", true}, {"deposit_request_pda", post.pda}}),
                               "application/json");
        }
      });
  server_.server().Get("/posts", [this](const httplib::Request&, httplib::Response& response) {
    boost::json::array list;
    for (const RunnerPost& post : posts())
      list.emplace_back(post.pda);
    response.set_content(boost::json::serialize(list), "application/json");
  });
}

std::expected<int, std::string> RunnerStandIn::start(const std::string& host, int port) {
  return server_.start(host, port);
}

void RunnerStandIn::script(RunnerScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<RunnerPost> RunnerStandIn::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

}  // namespace devstack
