// What reading a "getProgramAccounts" reply costs: parsing with boost::json::parse, parsing with
// sdk::wire::parse (which also refuses repeated keys), and parsing plus reading every account
// record and decoding it into an Account.
//
//   build/bin/wire_parse_bench

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sdk/base64.hpp"
#include "sdk/pubkey.hpp"
#include "sdk/ui_account.hpp"
#include "sdk/wire/parse.hpp"

namespace {

struct KeyedAccount {
  std::string pubkey;
  sdk::UiAccount account;

  static constexpr auto wire_record() {
    return sdk::wire::record("KeyedAccount", sdk::wire::field<&KeyedAccount::pubkey>("pubkey"),
                             sdk::wire::field<&KeyedAccount::account>("account"));
  }
};

// A reply listing `count` deposit-request accounts of 170 data bytes each, sent as base64.
std::string reply(std::size_t count) {
  std::mt19937_64 random(1);
  const auto key = [&] {
    sdk::Pubkey::Bytes bytes{};
    for (std::uint8_t& byte : bytes)
      byte = static_cast<std::uint8_t>(random());
    return sdk::Pubkey(bytes).to_string();
  };
  std::string text = R"({"jsonrpc":"2.0","result":[)";
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> data(170);
    for (std::uint8_t& byte : data)
      byte = static_cast<std::uint8_t>(random());
    text += (i == 0 ? "" : ",");
    text += R"({"pubkey":")" + key() + R"(","account":{"lamports":2718281,"data":[")" +
            sdk::base64::encode(data) + R"(","base64"],"owner":")" + key() +
            R"(","executable":false,"rentEpoch":18446744073709551615,"space":170}})";
  }
  text += R"(],"id":0})";
  return text;
}

void set_counters(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["accounts"] = static_cast<double>(state.range(0));
}

void BM_BoostParse(benchmark::State& state) {
  const std::string text = reply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::parse(text));
  set_counters(state, text);
}

void BM_WireParse(benchmark::State& state) {
  const std::string text = reply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(sdk::wire::parse(text));
  set_counters(state, text);
}

void BM_WireParseReadDecode(benchmark::State& state) {
  const std::string text = reply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto json = sdk::wire::parse(text);
    const auto keyed = sdk::wire::read<std::vector<KeyedAccount>>(json->as_object().at("result"));
    std::vector<sdk::Account> accounts;
    accounts.reserve(keyed->size());
    for (const KeyedAccount& entry : *keyed)
      accounts.push_back(*entry.account.decode());
    benchmark::DoNotOptimize(accounts);
  }
  set_counters(state, text);
}

BENCHMARK(BM_BoostParse)->Arg(1000);
BENCHMARK(BM_WireParse)->Arg(1000);
BENCHMARK(BM_WireParseReadDecode)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
