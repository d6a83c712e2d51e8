// Time to write one public key as base58 text and to parse it back, for the library's codec and
// for the plain byte-at-a-time codec, over the same keys in the same run. Prints ns per key and
// the speed-up after the usual table.
//
//   build/bin/base58_bench [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sdk/pubkey.hpp"
#include "test_support/base58_reference.hpp"

namespace {

constexpr std::size_t kKeys = 1024;  // a power of two, cycled through by index mask

struct Fixture {
  std::vector<sdk::Pubkey> keys;
  std::vector<std::string> texts;
};

// Random keys as the chain has them, with a few of them starting with zero bytes.
const Fixture& fixture() {
  static const Fixture kFixture = [] {
    Fixture f;
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < kKeys; ++i) {
      sdk::Pubkey::Bytes bytes{};
      for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
      if (i % 64 == 0) bytes[0] = 0;
      f.keys.emplace_back(bytes);
      f.texts.push_back(f.keys.back().to_string());
    }
    return f;
  }();
  return kFixture;
}

void BM_EncodeKey(benchmark::State& state) {
  const Fixture& f = fixture();
  std::array<char, sdk::Pubkey::kMaxBase58Length> text{};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.keys[i++ & (kKeys - 1)].write_as_base58(text));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeKeyPlain(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        test_support::base58_reference::encode(f.keys[i++ & (kKeys - 1)].bytes()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeKey(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sdk::Pubkey::from_str(f.texts[i++ & (kKeys - 1)]));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeKeyPlain(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(test_support::base58_reference::decode(f.texts[i++ & (kKeys - 1)]));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EncodeKey);
BENCHMARK(BM_EncodeKeyPlain);
BENCHMARK(BM_DecodeKey);
BENCHMARK(BM_DecodeKeyPlain);

// The usual console table, then one summary line per direction. The summary uses CPU time,
// which other work on a shared machine disturbs far less than wall time.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the mean stands for the benchmark; otherwise its single run does.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      ns_per_key_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* direction : {"Encode", "Decode"}) {
      const double own = ns_per_key_[fmt::format("BM_{}Key", direction)];
      const double plain = ns_per_key_[fmt::format("BM_{}KeyPlain", direction)];
      if (own <= 0 || plain <= 0) continue;
      std::cout << fmt::format("{} one key: {:.1f} ns CPU, plain codec {:.1f} ns, {:.1f}x faster\n",
                               direction, own, plain, plain / own);
    }
  }

 private:
  std::map<std::string, double> ns_per_key_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
