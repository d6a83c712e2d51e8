#include "fault_maker.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quillon::chaos {
namespace {

using test_support::Fault;
using test_support::Reply;

constexpr const char* kPocketbaseProcess = "pocketbase process";
constexpr const char* kDaemonProcess = "daemon process";
constexpr const char* kRunnerScript = "runner script";

std::string joined(const std::vector<std::string>& pdas) {
  std::string text;
  for (const std::string& pda : pdas)
    text += (text.empty() ? "" : ", ") + pda;
  return text.empty() ? "none" : text;
}

std::string seconds(Millis length) {
  return fmt::format("for {:.1f} s", static_cast<double>(length.count()) / 1000.0);
}

}  // namespace

FaultMaker::FaultMaker(ChaosPeers& peers, DaemonSupervisor& daemon, RunLog& log,
                       std::mt19937_64& rng, FaultSettings settings)
    : peers_(peers), daemon_(daemon), log_(log), rng_(rng), settings_(settings) {}

Millis FaultMaker::draw(Millis low, Millis high) {
  return Millis(std::uniform_int_distribution<Millis::rep>(low.count(), high.count())(rng_));
}

bool FaultMaker::busy(const std::string& target) const {
  return std::ranges::any_of(on_, [&](const On& fault) { return fault.target == target; });
}

void FaultMaker::start(const std::string& kind, const std::string& target, Millis length,
                       std::function<void()> heal, const std::string& detail) {
  const std::size_t window = log_.begin(kind, detail);
  on_.push_back(
      {.window = window, .target = target, .ends = log_.now() + length, .heal = std::move(heal)});
}

void FaultMaker::proxy_window(const std::string& kind, test_support::FaultProxy& proxy,
                              std::vector<Fault> faults, Millis length) {
  const auto until = std::chrono::steady_clock::now() + length;
  for (Fault& fault : faults) {
    fault.label = kind;
    fault.until = until;
    proxy.arm(std::move(fault));
  }
  start(kind, kind, length, {}, seconds(length));
}

void FaultMaker::start_one() {
  using namespace std::chrono_literals;
  const std::string records = peers_.records_path();
  auto& chain = *peers_.chain_proxy;
  auto& runner = *peers_.runner_proxy;
  auto& pocketbase = *peers_.pocketbase_proxy;
  const auto rpc = [](Fault fault) {
    fault.method = "POST";
    fault.path = "/";
    return fault;
  };
  const auto sweep = [](Fault fault) {
    fault.method = "POST";
    fault.path = "/sweep-deposit";
    return fault;
  };
  const std::vector<std::pair<std::string, std::function<void()>>> kinds{
      {kPocketbaseProcess, [&] { kill_pocketbase(); }},
      {kPocketbaseProcess, [&] { stop_pocketbase(); }},
      {kPocketbaseProcess, [&] { invalidate_tokens(); }},
      {"pocketbase.writes_refused",
       [&] {
         // A full disk answers 400 to a create in PocketBase's own words; a broken one 500.
         const Reply refused =
             draw(0ms, 1ms) == 0ms
                 ? Reply::json(400,
                               R"({"status":400,"message":"Failed to create record.","data":{}})")
                 : Reply::json(500,
                               R"({"status":500,"message":"Something went wrong.","data":{}})");
         proxy_window("pocketbase.writes_refused", pocketbase,
                      {{.method = "POST", .path = records, .reply = refused},
                       {.method = "PATCH", .path = records, .reply = refused}},
                      draw(2s, 12s));
       }},
      {"pocketbase.5xx",
       [&] {
         proxy_window("pocketbase.5xx", pocketbase,
                      {{.path = "/api/collections*",
                        .reply = Reply::json(503, R"({"status":503,"message":"busy"})")}},
                      draw(1s, 5s));
       }},
      {"chain.5xx",
       [&] {
         proxy_window("chain.5xx", chain, {rpc({.reply = Reply::text(503, "unavailable")})},
                      draw(1s, 5s));
       }},
      {"chain.429",
       [&] {
         proxy_window("chain.429", chain,
                      {rpc({.reply = Reply{.status = 429, .headers = {{"retry-after", "1"}}}})},
                      draw(1s, 5s));
       }},
      {"chain.stall",
       [&] { proxy_window("chain.stall", chain, {rpc({.delay = draw(2s, 6s)})}, draw(1s, 4s)); }},
      {"chain.cut_body",
       [&] {
         proxy_window("chain.cut_body", chain, {rpc({.close_after_body_bytes = 40})}, draw(1s, 5s));
       }},
      {"chain.garbage",
       [&] {
         proxy_window("chain.garbage", chain,
                      {rpc({.reply = Reply::json(200, R"({"jsonrpc":"2.0","id":0,"result":[)")})},
                      draw(1s, 5s));
       }},
      {kRunnerScript, [&] { fail_runner(); }},
      {"runner.stall",
       [&] {
         // Never passed on: the runner does not see the request the daemon gives up on.
         proxy_window("runner.stall", runner,
                      {sweep({.reply = Reply{.delay = settings_.runner_timeout + 1s,
                                             .close_without_reply = true}})},
                      draw(1s, 4s));
       }},
      {"runner.lost_answer",
       [&] {
         proxy_window("runner.lost_answer", runner, {sweep({.close_without_reply = true})},
                      draw(300ms, 2s));
       }},
      {kDaemonProcess, [&] { kill_daemon(); }},
      {kDaemonProcess, [&] { terminate_daemon(); }},
  };
  const auto& [target, make] =
      kinds[std::uniform_int_distribution<std::size_t>(0, kinds.size() - 1)(rng_)];
  if (!busy(target)) make();
}

void FaultMaker::kill_pocketbase() {
  if (peers_.pocketbase->pid() <= 0) return;
  peers_.pocketbase->signal(SIGKILL);
  const Millis down = draw(Millis{0}, Millis{2000});
  start(
      "pocketbase.kill_restart", kPocketbaseProcess, down,
      [this] {
        auto restarted = peers_.pocketbase->restart();
        if (!restarted) throw std::runtime_error("PocketBase restart: " + restarted.error());
      },
      "down " + seconds(down));
}

void FaultMaker::stop_pocketbase() {
  if (peers_.pocketbase->pid() <= 0) return;
  peers_.pocketbase->signal(SIGSTOP);
  const Millis length =
      draw(settings_.pocketbase_timeout + Millis{500}, settings_.pocketbase_timeout + Millis{3000});
  start(
      "pocketbase.stop", kPocketbaseProcess, length, [this] { peers_.pocketbase->signal(SIGCONT); },
      seconds(length));
}

void FaultMaker::invalidate_tokens() {
  auto invalidated = peers_.pocketbase->invalidate_tokens();
  start("pocketbase.tokens_invalidated", kPocketbaseProcess, Millis{0}, {},
        invalidated ? std::string() : "failed: " + invalidated.error());
}

void FaultMaker::kill_daemon() {
  const std::vector<std::string> flying = log_.in_flight();
  const Millis restart = draw(Millis{0}, Millis{1000});
  if (!daemon_.kill(restart)) return;
  start("daemon.sigkill", kDaemonProcess, restart, {}, "in flight: " + joined(flying));
}

void FaultMaker::terminate_daemon() {
  const Millis restart = draw(Millis{0}, Millis{1000});
  if (!daemon_.terminate(settings_.stop_grace, restart)) return;
  start("daemon.sigterm", kDaemonProcess, restart + Millis{1000}, {});
}

void FaultMaker::fail_runner() {
  peers_.runner.script({.status = 503, .body = R"({"error":"busy"})"});
  const Millis length = draw(Millis{1000}, Millis{5000});
  start("runner.5xx", kRunnerScript, length, [this] { peers_.runner.script({}); }, seconds(length));
}

void FaultMaker::tick() {
  const Millis now = log_.now();
  for (auto fault = on_.begin(); fault != on_.end();) {
    if (fault->ends > now) {
      ++fault;
      continue;
    }
    if (fault->heal) fault->heal();
    log_.end(fault->window);
    fault = on_.erase(fault);
  }
}

}  // namespace quillon::chaos
