// Per-PDA cost: the daemon's own cycle (lookup, runner post, record write for every due PDA)
// against the devstack's runner stand-in and the real PocketBase server on loopback, divided by
// a plain libcurl program that sends the same requests in the same order over reused
// connections and does nothing else. Both sides talk to the same servers, so the servers' share
// cancels out; they take turns in rounds of 1,000 PDAs, so that PocketBase's growing tables and
// the machine's other work weigh on both alike.
//
//   build-bench/bin/per_pda_bench [pdas]      default 10000

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon_side.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "http/url.hpp"
#include "quillon/cycle/idempotency_key.hpp"
#include "quillon/logging/logging.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::DaemonSide;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// The same requests in the same order with plain libcurl: one easy handle per peer, so each
// keeps its connection.
class BaselineSide {
 public:
  BaselineSide(const std::string& pocketbase_url, const std::string& runner_url,
               const std::string& collection, const std::string& token)
      : records_(pocketbase_url + "/api/collections/" + collection + "/records"),
        sweep_url_(runner_url + "/sweep-deposit"),
        authorised_(curl_slist_append(nullptr, ("authorization: Bearer " + token).c_str())),
        authorised_json_(curl_slist_append(
            curl_slist_append(nullptr, ("authorization: Bearer " + token).c_str()),
            "content-type: application/json")) {
    for (CURL* handle : {pocketbase_, runner_}) {
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    }
  }
  ~BaselineSide() {
    curl_slist_free_all(authorised_);
    curl_slist_free_all(authorised_json_);
    curl_easy_cleanup(pocketbase_);
    curl_easy_cleanup(runner_);
  }
  BaselineSide(const BaselineSide&) = delete;
  BaselineSide& operator=(const BaselineSide&) = delete;

  // Seconds the requests for `round` take. Each runner request carries an Idempotency-Key of its
  // own, as the daemon's do; the keys are made before the timing, so that the daemon's side alone
  // pays for making them.
  double replay(const std::vector<std::string>& round) {
    std::vector<curl_slist*> keyed;
    keyed.reserve(round.size());
    for (std::size_t i = 0; i < round.size(); ++i) {
      const std::string key =
          "Idempotency-Key: " + quillon::idempotency_key_header(quillon::new_idempotency_key());
      keyed.push_back(curl_slist_append(
          curl_slist_append(nullptr, "content-type: application/json"), key.c_str()));
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < round.size(); ++i) {
      const std::string& pda = round[i];
      const std::string lookup =
          records_ + "?filter=" + http::form_encode("pda='" + pda + "'") + "&perPage=1";
      curl_easy_setopt(pocketbase_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(pocketbase_, CURLOPT_URL, lookup.c_str());
      curl_easy_setopt(pocketbase_, CURLOPT_HTTPHEADER, authorised_);
      curl_easy_perform(pocketbase_);

      const std::string sweep = R"({"deposit_request_pda":")" + pda + R"("})";
      curl_easy_setopt(runner_, CURLOPT_URL, sweep_url_.c_str());
      curl_easy_setopt(runner_, CURLOPT_HTTPHEADER, keyed[i]);
      curl_easy_setopt(runner_, CURLOPT_POSTFIELDS, sweep.c_str());
      curl_easy_perform(runner_);

      const std::string write = R"({"pda":")" + pda + R"(","last_posted_unix":1800000000})";
      curl_easy_setopt(pocketbase_, CURLOPT_URL, records_.c_str());
      curl_easy_setopt(pocketbase_, CURLOPT_HTTPHEADER, authorised_json_);
      curl_easy_setopt(pocketbase_, CURLOPT_POSTFIELDS, write.c_str());
      curl_easy_perform(pocketbase_);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (curl_slist* headers : keyed)
      curl_slist_free_all(headers);
    return seconds;
  }

 private:
  std::string records_;
  std::string sweep_url_;
  CURL* pocketbase_ = curl_easy_init();
  CURL* runner_ = curl_easy_init();
  curl_slist* authorised_;
  curl_slist* authorised_json_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  std::FILE* null_out = std::fopen("/dev/null", "w");
  quillon::install_logging(quillon::LogSettings{}, null_out);  // errors only, nowhere
  curl_global_init(CURL_GLOBAL_DEFAULT);

  devstack::RunnerStandIn runner;
  if (!runner.start()) return 1;
  auto pocketbase = devstack::PocketbaseServer::start(
      {.superuser_email = bench::kSuperuserEmail, .superuser_password = bench::kSuperuserPassword});
  if (!pocketbase) {
    std::fprintf(stderr, "per_pda_bench: %s\n", pocketbase.error().c_str());
    return 1;
  }

  // Each side has its own collection, so both find no records and post every PDA.
  const std::string pocketbase_url = (*pocketbase)->url();
  DaemonSide daemon(pocketbase_url, runner.url(), "posts_daemon");
  // The baseline's collection is bootstrapped the same way, outside its timing.
  DaemonSide(pocketbase_url, runner.url(), "posts_baseline");
  BaselineSide baseline(pocketbase_url, runner.url(), "posts_baseline", daemon.token());

  const std::vector<std::string> list = bench::made_up_pdas(count);
  constexpr std::size_t kRound = 1000;
  double daemon_seconds = 0;
  double baseline_seconds = 0;
  std::size_t daemon_posts = 0;
  std::vector<double> round_ratios;
  for (std::size_t first = 0; first < list.size(); first += kRound) {
    const std::vector<std::string> round(
        list.begin() + static_cast<std::ptrdiff_t>(first),
        list.begin() + static_cast<std::ptrdiff_t>(std::min(first + kRound, list.size())));
    const std::size_t posts_before = runner.posts().size();
    const double daemon_round = daemon.cycle(round);
    daemon_posts += runner.posts().size() - posts_before;
    const double baseline_round = baseline.replay(round);
    daemon_seconds += daemon_round;
    baseline_seconds += baseline_round;
    round_ratios.push_back(daemon_round / baseline_round);
  }
  std::ranges::sort(round_ratios);
  const std::size_t baseline_posts = runner.posts().size() - daemon_posts;

  std::printf("PDAs: %zu (runner posts: daemon %zu, baseline %zu; %zu requests each)\n", count,
              daemon_posts, baseline_posts, 3 * count);
  std::printf("daemon cycle:    %.3f s (%.1f us per PDA)\n", daemon_seconds,
              daemon_seconds * 1e6 / count);
  std::printf("libcurl replay:  %.3f s (%.1f us per PDA)\n", baseline_seconds,
              baseline_seconds * 1e6 / count);
  std::printf("ratio:           %.3f (target at most 1.10)\n", daemon_seconds / baseline_seconds);
  // How much the machine's other work moved the figure while it was taken.
  std::printf("ratio per round: min %.3f, median %.3f, max %.3f over %zu rounds\n",
              round_ratios.front(), round_ratios[round_ratios.size() / 2], round_ratios.back(),
              round_ratios.size());
  std::printf("connections the daemon opened: %llu (target: one per peer, 2 peers)\n",
              static_cast<unsigned long long>(daemon.connections_opened()));
  curl_global_cleanup();
  return 0;
}
