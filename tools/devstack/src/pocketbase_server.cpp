#include "devstack/pocketbase_server.hpp"

#include <httplib.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <ranges>
#include <string_view>
#include <thread>
#include <utility>

#include "child_process/free_port.hpp"
#include "devstack/forwarding_front.hpp"
#include "text/file.hpp"

namespace devstack {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Enough for a first start, which creates both databases and applies every migration.
constexpr auto kStartLimit = 30s;
// Within this after its health check answers, a server that found its port taken has ended.
constexpr auto kSettle = 100ms;
constexpr int kStartAttempts = 3;

std::filesystem::path fresh_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "devstack-pocketbase-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

httplib::Client client_for(const std::string& host, int port) {
  httplib::Client client(host, port);
  client.set_connection_timeout(1s);
  client.set_read_timeout(30s);
  return client;
}

// The named string member of a JSON object answer, or why there is none.
std::expected<std::string, std::string> member_of(const httplib::Result& answer,
                                                  const std::string& what, const char* name) {
  if (!answer) return std::unexpected(what + ": " + httplib::to_string(answer.error()));
  if (answer->status != 200) {
    return std::unexpected(what + ": status " + std::to_string(answer->status) + ": " +
                           answer->body);
  }
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(answer->body, ec);
  const boost::json::value* member =
      !ec && value.is_object() ? value.get_object().if_contains(name) : nullptr;
  if (member == nullptr || !member->is_string()) {
    return std::unexpected(what + ": no \"" + std::string(name) + "\" in " + answer->body);
  }
  return std::string(member->get_string());
}

std::expected<void, std::string> expect_ok(const httplib::Result& answer, const std::string& what) {
  if (!answer) return std::unexpected(what + ": " + httplib::to_string(answer.error()));
  if (answer->status != 200) {
    return std::unexpected(what + ": status " + std::to_string(answer->status) + ": " +
                           answer->body);
  }
  return {};
}

httplib::Headers authorised(const std::string& token) {
  return {{"Authorization", token}};
}

}  // namespace

std::vector<PocketbaseVersion> pinned_pocketbase_versions() {
  auto split = [](std::string_view text) {
    std::vector<std::string> parts;
    for (auto part : std::views::split(text, ','))
      parts.emplace_back(part.begin(), part.end());
    return parts;
  };
  const std::vector<std::string> versions = split(DEVSTACK_POCKETBASE_VERSIONS);
  const std::vector<std::string> binaries = split(DEVSTACK_POCKETBASE_BINARIES);
  std::vector<PocketbaseVersion> pinned;
  for (std::size_t i = 0; i < versions.size() && i < binaries.size(); ++i)
    pinned.push_back({.version = versions[i], .binary = binaries[i]});
  return pinned;
}

std::string default_pocketbase_binary() {
  const char* chosen = std::getenv("DEVSTACK_POCKETBASE_BIN");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return DEVSTACK_POCKETBASE_BINARY;
}

PocketbaseServer::PocketbaseServer(PocketbaseServerOptions options) : options_(std::move(options)) {
  if (options_.binary.empty()) options_.binary = default_pocketbase_binary();
}

std::expected<std::unique_ptr<PocketbaseServer>, std::string> PocketbaseServer::start(
    PocketbaseServerOptions options) {
  std::unique_ptr<PocketbaseServer> server(new PocketbaseServer(std::move(options)));
  const PocketbaseServerOptions& settings = server->options_;
  if (settings.data_dir.empty()) {
    server->data_dir_ = fresh_directory();
    if (server->data_dir_.empty()) return std::unexpected("cannot make a data folder");
    server->own_data_dir_ = true;
  } else {
    server->data_dir_ = std::filesystem::absolute(settings.data_dir);
    std::error_code ec;
    std::filesystem::create_directories(server->data_dir_, ec);
    if (ec)
      return std::unexpected("cannot make " + server->data_dir_.string() + ": " + ec.message());
  }
  if (!std::filesystem::exists(settings.binary)) {
    return std::unexpected(
        "no PocketBase binary at " + settings.binary +
        " (scripts/install-deps installs it; DEVSTACK_POCKETBASE_BIN picks one)");
  }
  // The password goes on the command line of this short-lived command: the server's only
  // way to make a superuser before it serves.
  auto made =
      run_to_end({settings.binary, "superuser", "upsert", settings.superuser_email,
                  settings.superuser_password, "--dir", (server->data_dir_ / "pb_data").string()},
                 (server->data_dir_ / "pocketbase.log").string(), kStartLimit);
  if (!made) return std::unexpected(made.error());
  if (*made != 0) {
    return std::unexpected("PocketBase could not make the superuser (exit " +
                           std::to_string(*made) + "): " + server->log());
  }
  for (int attempt = 1;; ++attempt) {
    server->port_ = settings.port;
    if (server->port_ == 0) {
      auto port = child_process::free_port(settings.host);
      if (!port) return std::unexpected(port.error());
      server->port_ = *port;
    }
    auto launched = server->launch();
    if (launched) break;
    // A port picked here may have been taken by another process in the meantime.
    if (settings.port != 0 || attempt == kStartAttempts) return std::unexpected(launched.error());
  }
  if (settings.tls || settings.latency.count() > 0) {
    server->front_ = std::make_unique<ForwardingFront>(server->port_, settings.tls);
    server->front_->set_latency(settings.latency);
    auto serving = server->front_->start(settings.host, settings.front_port);
    if (!serving) return std::unexpected(serving.error());
  }
  return server;
}

PocketbaseServer::~PocketbaseServer() {
  front_.reset();
  stop();
  if (own_data_dir_) {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }
}

std::expected<void, std::string> PocketbaseServer::launch() {
  const std::string address = options_.host + ":" + std::to_string(port_);
  auto child = start_logged(
      {options_.binary, "serve", "--http", address, "--dir", (data_dir_ / "pb_data").string(),
       "--hooksDir", (data_dir_ / "pb_hooks").string(), "--migrationsDir",
       (data_dir_ / "pb_migrations").string(), "--publicDir", (data_dir_ / "pb_public").string()},
      (data_dir_ / "pocketbase.log").string());
  if (!child) return std::unexpected(child.error());
  process_.emplace(std::move(*child));

  httplib::Client client = client_for(options_.host, port_);
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    if (auto status = process_->poll()) {
      process_.reset();
      return std::unexpected("PocketBase ended at start-up on " + address + " (exit " +
                             std::to_string(status->shell_status()) + "): " + log());
    }
    if (auto health = client.Get("/api/health"); health && health->status == 200) {
      // Another process may hold the port and answer; ours then ends at once.
      if (!process_->wait_for(kSettle)) return {};
    }
    std::this_thread::sleep_for(20ms);
  }
  process_.reset();
  return std::unexpected("PocketBase did not answer its health check on " + address);
}

std::string PocketbaseServer::url() const {
  if (front_) return front_->url();
  return "http://" + options_.host + ":" + std::to_string(port_);
}

std::size_t PocketbaseServer::requests_through_front() const {
  return front_ ? front_->forwarded() : 0;
}

std::string PocketbaseServer::log() const {
  return text::read_file(data_dir_ / "pocketbase.log").value_or("");
}

void PocketbaseServer::stop() {
  process_.reset();
}

std::expected<void, std::string> PocketbaseServer::restart() {
  stop();
  return launch();
}

httplib::Result PocketbaseServer::login(httplib::Client& client) const {
  return client.Post(
      "/api/collections/_superusers/auth-with-password",
      boost::json::serialize(boost::json::object{{"identity", options_.superuser_email},
                                                 {"password", options_.superuser_password}}),
      "application/json");
}

std::expected<std::string, std::string> PocketbaseServer::superuser_token() const {
  httplib::Client client = client_for(options_.host, port_);
  return member_of(login(client), "superuser login", "token");
}

std::expected<void, std::string> PocketbaseServer::invalidate_tokens() {
  httplib::Client client = client_for(options_.host, port_);
  const httplib::Result signed_in = login(client);
  auto token = member_of(signed_in, "superuser login", "token");
  if (!token) return std::unexpected(token.error());
  const std::string id(boost::json::parse(signed_in->body).at("record").at("id").as_string());
  // Setting the password, even to the same text, gives the superuser a new token key, so every
  // token issued before stops being accepted while the password stays what clients know.
  const std::string body = boost::json::serialize(boost::json::object{
      {"password", options_.superuser_password}, {"passwordConfirm", options_.superuser_password}});
  return expect_ok(client.Patch("/api/collections/_superusers/records/" + id, authorised(*token),
                                body, "application/json"),
                   "password change");
}

std::expected<void, std::string> PocketbaseServer::set_token_lifetime(
    std::chrono::seconds lifetime) {
  auto token = superuser_token();
  if (!token) return std::unexpected(token.error());
  httplib::Client client = client_for(options_.host, port_);
  const std::string body = boost::json::serialize(
      boost::json::object{{"authToken", boost::json::object{{"duration", lifetime.count()}}}});
  return expect_ok(
      client.Patch("/api/collections/_superusers", authorised(*token), body, "application/json"),
      "token lifetime");
}

}  // namespace devstack
