// Per-PDA cost: the daemon's own cycle (lookup, runner post, record write for every due PDA)
// against the devstack's runner and PocketBase stand-ins on loopback, divided by a plain
// libcurl program that sends the same requests in the same order over reused connections and
// does nothing else. Both sides talk to the same stand-ins, so the servers' share cancels out.
//
//   build-bench/bin/per_pda_bench [pdas]      default 10000

#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devstack/pocketbase.hpp"
#include "devstack/runner.hpp"
#include "http/url.hpp"
#include "quillon/cycle.hpp"
#include "quillon/logging.hpp"
#include "quillon/pocketbase/auth.hpp"
#include "quillon/pocketbase/collection.hpp"
#include "quillon/post_store.hpp"
#include "quillon/runner.hpp"
#include "sdk/pubkey.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "bench@devstack.local";
constexpr const char* kPassword = "bench-password-not-secret";

std::vector<std::string> pdas(std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    sdk::Pubkey::Bytes bytes{};
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      bytes[b] = static_cast<std::uint8_t>((i >> (8 * (b % 4))) + b * 29 + 1);
    }
    texts.push_back(sdk::Pubkey(bytes).to_string());
  }
  return texts;
}

class ListedDeposits final : public quillon::DepositSource {
 public:
  explicit ListedDeposits(std::vector<std::string> pdas) : pdas_(std::move(pdas)) {}
  boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> discover() override {
    co_return pdas_;
  }

 private:
  std::vector<std::string> pdas_;
};

class FixedClock final : public quillon::Clock {
 public:
  std::int64_t now_unix() const override { return 1'800'000'000; }
  boost::asio::awaitable<void> pause(std::chrono::milliseconds) override { co_return; }
};

template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    result.emplace(std::move(value));
  });
  io.restart();
  while (!result && io.run_one() > 0) {
  }
  return std::move(*result);
}

// The daemon's side: bootstrap, then one cycle over `list`. Returns the cycle's seconds.
double daemon_cycle(const std::string& pocketbase_url, const std::string& runner_url,
                    const std::string& collection, const std::vector<std::string>& list,
                    std::string& token) {
  boost::asio::io_context io;
  auto client = *http::Client::create(io.get_executor());
  auto context = run(io, quillon::pocketbase::establish_auth_context(
                             client, pocketbase_url, std::nullopt, kEmail, kPassword));
  if (!context) std::abort();
  if (!run(io, quillon::pocketbase::ensure_pocketbase_collection(client, *context, pocketbase_url,
                                                                 collection))) {
    std::abort();
  }
  token = context->token;
  ListedDeposits deposits(list);
  quillon::PocketbasePostStore posts(client, *context, pocketbase_url, collection);
  quillon::HttpSweepRunner runner(client, runner_url);
  FixedClock clock;
  quillon::SweepCycle cycle(deposits, posts, runner, clock);
  auto start = Clock::now();
  run(io, [&]() -> boost::asio::awaitable<bool> {
    co_await cycle.run_once();
    co_return true;
  }());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// The same requests in the same order with plain libcurl: one easy handle per peer, so each
// keeps its connection.
double baseline(const std::string& pocketbase_url, const std::string& runner_url,
                const std::string& collection, const std::vector<std::string>& list,
                const std::string& token) {
  CURL* pocketbase = curl_easy_init();
  CURL* runner = curl_easy_init();
  curl_slist* json = curl_slist_append(nullptr, "content-type: application/json");
  curl_slist* authorised = curl_slist_append(nullptr, ("authorization: Bearer " + token).c_str());
  curl_slist* authorised_json =
      curl_slist_append(curl_slist_append(nullptr, ("authorization: Bearer " + token).c_str()),
                        "content-type: application/json");
  for (CURL* handle : {pocketbase, runner}) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  }
  const std::string records = pocketbase_url + "/api/collections/" + collection + "/records";
  auto start = Clock::now();
  for (const std::string& pda : list) {
    std::string lookup =
        records + "?filter=" + http::form_encode("pda='" + pda + "'") + "&perPage=1";
    curl_easy_setopt(pocketbase, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(pocketbase, CURLOPT_URL, lookup.c_str());
    curl_easy_setopt(pocketbase, CURLOPT_HTTPHEADER, authorised);
    curl_easy_perform(pocketbase);

    std::string sweep = R"({"deposit_request_pda":")" + pda + R"("})";
    curl_easy_setopt(runner, CURLOPT_URL, (runner_url + "/sweep-deposit").c_str());
    curl_easy_setopt(runner, CURLOPT_HTTPHEADER, json);
    curl_easy_setopt(runner, CURLOPT_POSTFIELDS, sweep.c_str());
    curl_easy_perform(runner);

    std::string write = R"({"pda":")" + pda + R"(","last_posted_unix":1800000000})";
    curl_easy_setopt(pocketbase, CURLOPT_URL, records.c_str());
    curl_easy_setopt(pocketbase, CURLOPT_HTTPHEADER, authorised_json);
    curl_easy_setopt(pocketbase, CURLOPT_POSTFIELDS, write.c_str());
    curl_easy_perform(pocketbase);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_slist_free_all(json);
  curl_slist_free_all(authorised);
  curl_slist_free_all(authorised_json);
  curl_easy_cleanup(pocketbase);
  curl_easy_cleanup(runner);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  std::FILE* null_out = std::fopen("/dev/null", "w");
  quillon::install_logging(quillon::LogSettings{}, null_out);  // errors only, nowhere
  curl_global_init(CURL_GLOBAL_DEFAULT);

  devstack::RunnerStandIn runner;
  if (!runner.start()) return 1;
  auto pocketbase = devstack::PocketbaseStandIn::create(
      {.superuser_email = kEmail, .superuser_password = kPassword});
  if (!pocketbase || !(*pocketbase)->start()) return 1;

  // Each side gets its own collection, so both find no records and post every PDA.
  const std::vector<std::string> list = pdas(count);
  std::string token;
  double daemon = daemon_cycle((*pocketbase)->url(), runner.url(), "posts_daemon", list, token);
  std::size_t daemon_posts = runner.posts().size();
  // The baseline's collection is bootstrapped the same way, outside its timing.
  std::string unused;
  daemon_cycle((*pocketbase)->url(), runner.url(), "posts_baseline", {}, unused);
  double plain = baseline((*pocketbase)->url(), runner.url(), "posts_baseline", list, token);
  std::size_t baseline_posts = runner.posts().size() - daemon_posts;

  std::printf("PDAs: %zu (runner posts: daemon %zu, baseline %zu; %zu requests each)\n", count,
              daemon_posts, baseline_posts, 3 * count);
  std::printf("daemon cycle:    %.3f s (%.1f us per PDA)\n", daemon, daemon * 1e6 / count);
  std::printf("libcurl replay:  %.3f s (%.1f us per PDA)\n", plain, plain * 1e6 / count);
  std::printf("ratio:           %.3f (target at most 1.10)\n", daemon / plain);
  curl_global_cleanup();
  return 0;
}
