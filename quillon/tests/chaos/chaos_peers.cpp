#include "chaos_peers.hpp"

#include <httplib.h>

#include <boost/json.hpp>
#include <stdexcept>

namespace quillon::chaos {
namespace {

using test_support::Passage;
using test_support::RecordedRequest;

// The string member `name` of a JSON object body; empty when there is none.
std::string member_of(const std::string& body, const char* name) {
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(body, ec);
  const boost::json::value* member =
      !ec && value.is_object() ? value.get_object().if_contains(name) : nullptr;
  return member != nullptr && member->is_string() ? std::string(member->get_string())
                                                  : std::string();
}

template <typename T>
T started(std::expected<T, std::string> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
  return std::move(*result);
}

}  // namespace

ChaosPeers::ChaosPeers(RunLog& log, test_support::SuiteAccess suite) : access(std::move(suite)) {
  started(chain.start(), "chain node stand-in");
  started(runner.start(), "runner stand-in");
  pocketbase = started(devstack::PocketbaseServer::start({.superuser_email = access.email,
                                                          .superuser_password = access.password}),
                       "PocketBase");
  chain_proxy = std::make_unique<test_support::FaultProxy>(chain.url());
  runner_proxy = std::make_unique<test_support::FaultProxy>(runner.url());
  pocketbase_proxy = std::make_unique<test_support::FaultProxy>(pocketbase->url());
  chain_proxy->watch({.done = [&log](const RecordedRequest&, const Passage& passage) {
    if (!passage.fault.empty()) log.hit(passage.fault);
  }});
  watch_runner(log);
  watch_pocketbase(log);
}

void ChaosPeers::watch_runner(RunLog& log) {
  runner_proxy->watch({.arrived =
                           [&log](const RecordedRequest& request) {
                             log.runner_arrived(request.connection,
                                                member_of(request.body, "deposit_request_pda"));
                           },
                       .done =
                           [&log](const RecordedRequest& request, const Passage& passage) {
                             const std::string pda = member_of(request.body, "deposit_request_pda");
                             log.runner_done(request.connection, pda, passage);
                             if (!passage.fault.empty()) {
                               log.hit(passage.fault, pda);
                             } else if (passage.status >= 500) {
                               log.hit("runner.5xx", pda);  // the stand-in itself was told to fail
                             }
                           }});
}

void ChaosPeers::watch_pocketbase(RunLog& log) {
  const std::string records = records_path();
  const auto is_record_write = [records](const RecordedRequest& request) {
    return (request.method == "POST" || request.method == "PATCH") &&
           request.path.starts_with(std::string_view(records).substr(0, records.size() - 1));
  };
  pocketbase_proxy->watch(
      {.arrived =
           [this, &log, is_record_write](const RecordedRequest& request) {
             if (!is_record_write(request)) return;
             const std::string pda = member_of(request.body, "pda");
             log.write_arrived(pda);
             std::function<void(const std::string&)> hook;
             {
               std::lock_guard lock(mutex_);
               hook = record_write_hook_;
             }
             if (hook) hook(pda);
           },
       .done =
           [&log, is_record_write](const RecordedRequest& request, const Passage& passage) {
             if (!passage.fault.empty()) log.hit(passage.fault);
             if (is_record_write(request) && passage.written && passage.status >= 200 &&
                 passage.status < 300) {
               log.landed(member_of(request.body, "pda"));
             }
           }});
}

test_support::Env ChaosPeers::environment() const {
  return test_support::peer_environment(chain_proxy->url(), runner_proxy->url(),
                                        pocketbase_proxy->url(), access);
}

std::string ChaosPeers::records_path() const {
  return "/api/collections/" + access.collection + "/records*";
}

void ChaosPeers::on_record_write(std::function<void(const std::string& pda)> hook) {
  std::lock_guard lock(mutex_);
  record_write_hook_ = std::move(hook);
}

std::map<std::string, std::int64_t> ChaosPeers::records() const {
  const std::string token = started(pocketbase->superuser_token(), "PocketBase login");
  httplib::Client client(pocketbase->url());
  client.set_read_timeout(std::chrono::seconds(30));
  const std::string path = "/api/collections/" + access.collection + "/records";
  std::map<std::string, std::int64_t> found;
  for (int page = 1;; ++page) {
    auto answer = client.Get(path + "?perPage=500&page=" + std::to_string(page),
                             httplib::Headers{{"Authorization", token}});
    if (!answer)
      throw std::runtime_error("PocketBase records: " + httplib::to_string(answer.error()));
    if (answer->status == 404) return found;  // the daemon never made the collection
    if (answer->status != 200) {
      throw std::runtime_error("PocketBase records: status " + std::to_string(answer->status));
    }
    const boost::json::object listing = boost::json::parse(answer->body).as_object();
    for (const boost::json::value& item : listing.at("items").as_array()) {
      const boost::json::object& record = item.as_object();
      const boost::json::value& posted = record.at("last_posted_unix");
      found[std::string(record.at("pda").as_string())] =
          posted.is_number() ? posted.to_number<std::int64_t>() : 0;
    }
    if (page >= listing.at("totalPages").to_number<int>()) return found;
  }
}

}  // namespace quillon::chaos
