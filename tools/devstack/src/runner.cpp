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

// A problem document (RFC 9457) for a refused key, in the words of the Idempotency-Key draft.
std::string problem(const char* title, const char* detail) {
  return boost::json::serialize(
      boost::json::object{{"type", "about:blank"}, {"title", title}, {"detail", detail}});
}

constexpr const char* kProblemType = "application/problem+json";

}  // namespace

std::optional<std::string> structured_string(const std::string& value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      if (i + 2 >= value.size()) return std::nullopt;
      c = value[++i];
      if (c != '"' && c != '\\') return std::nullopt;
    } else if (c == '"' || c < 0x20 || c > 0x7e) {
      return std::nullopt;
    }
    text += c;
  }
  return text;
}

RunnerStandIn::RunnerStandIn(const std::optional<TlsFiles>& tls) : server_(tls) {
  server_.server().Post(
      "/sweep-deposit", [this](const httplib::Request& request, httplib::Response& response) {
        RunnerPost post{.pda = pda_of(request.body),
                        .body = request.body,
                        .content_type = request.get_header_value("Content-Type"),
                        .received = std::chrono::steady_clock::now()};
        std::optional<std::string> key;
        if (request.has_header("Idempotency-Key")) {
          const std::string value = request.get_header_value("Idempotency-Key");
          key = structured_string(value);
          post.key = key ? *key : value;
        }
        RunnerScript script;
        std::optional<Answer> answer;
        {
          std::lock_guard lock(mutex_);
          if (post.key && !key) {
            post.handling = RunnerHandling::kKeyUnreadable;
            answer = Answer{400,
                            problem("Idempotency-Key is not a string",
                                    "The Idempotency-Key must be a Structured Field string."),
                            kProblemType};
          } else if (key) {
            std::tie(post.handling, answer) = take_key(*key, request.body);
          }
          posts_.push_back(post);
          script = script_;
        }
        if (!answer) {
          answer = execute(post, script);
          if (key) {
            std::lock_guard lock(mutex_);
            keys_[*key].answer = answer;
          }
        }
        response.status = answer->status;
        response.set_content(answer->body, answer->content_type);
      });
  server_.server().Get("/posts", [this](const httplib::Request&, httplib::Response& response) {
    boost::json::array list;
    for (const RunnerPost& post : posts())
      list.emplace_back(post.pda);
    response.set_content(boost::json::serialize(list), "application/json");
  });
}

std::pair<RunnerHandling, std::optional<RunnerStandIn::Answer>> RunnerStandIn::take_key(
    const std::string& key, const std::string& body) {
  const auto now = std::chrono::steady_clock::now();
  while (!key_order_.empty() && now - key_order_.front().first >= kKeyLifetime) {
    keys_.erase(key_order_.front().second);
    key_order_.pop_front();
  }
  const auto [keyed, first] = keys_.try_emplace(key, Keyed{.body = body});
  if (first) {
    key_order_.emplace_back(now, key);
    return {RunnerHandling::kExecuted, std::nullopt};
  }
  if (keyed->second.body != body) {
    return {RunnerHandling::kKeyReused,
            Answer{422,
                   problem("Idempotency-Key is already used",
                           "This Idempotency-Key was used with another request body."),
                   kProblemType}};
  }
  if (!keyed->second.answer) {
    return {RunnerHandling::kStillInHand,
            Answer{409,
                   problem("A request is outstanding for this Idempotency-Key",
                           "A request with the same Idempotency-Key is still being processed."),
                   kProblemType}};
  }
  return {RunnerHandling::kReplayed, keyed->second.answer};
}

RunnerStandIn::Answer RunnerStandIn::execute(const RunnerPost& post,
                                             const RunnerScript& script) const {
  if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
  if (!script.body.empty()) return {script.status, script.body, "application/json"};
  if (post.pda.empty()) {
    return {400, R"({"error":"deposit_request_pda must be a string"})", "application/json"};
  }
  return {script.status,
          boost::json::serialize(
              boost::json::object{{"accepted", true}, {"deposit_request_pda", post.pda}}),
          "application/json"};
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
