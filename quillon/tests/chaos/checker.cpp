#include "checker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace quillon::chaos {
namespace {

// Each PDA's receipts in the order they came.
using ReceiptsByPda = std::map<std::string, std::vector<const Receipt*>>;

ReceiptsByPda receipts_by_pda(const Evidence& evidence) {
  ReceiptsByPda by_pda;
  for (const Receipt& receipt : evidence.receipts)
    by_pda[receipt.pda].push_back(&receipt);
  // Receipts of one moment keep the runner's order: they point into one vector.
  for (auto& [pda, list] : by_pda) {
    std::ranges::sort(list, [](const Receipt* a, const Receipt* b) {
      return a->at != b->at ? a->at < b->at : std::less<>()(a, b);
    });
  }
  return by_pda;
}

const RunnerExchange* exchange_holding(const Evidence& evidence, const std::string& pda,
                                       Millis at) {
  for (const RunnerExchange& exchange : evidence.exchanges) {
    if (exchange.pda == pda && exchange.arrived <= at && at <= exchange.done) return &exchange;
  }
  return nullptr;
}

bool written_between(const std::vector<RecordWrite>& writes, const std::string& pda, Millis from,
                     Millis to) {
  return std::ranges::any_of(writes, [&](const RecordWrite& write) {
    return write.pda == pda && from <= write.at && write.at <= to;
  });
}

enum class Repeat { kPost, kEffect };

// Whether the post `before` (received at that time) explains a later receipt at `next`: a later
// post, or a later execution (a post with a new key).
bool explained(const Evidence& evidence, const std::string& pda, Millis before, Millis next,
               const CheckSettings& settings, Repeat repeat = Repeat::kPost) {
  const RunnerExchange* exchange = exchange_holding(evidence, pda, before);
  if (exchange == nullptr) return false;
  // A lost answer leaves the key with the daemon, and its repeat is no new execution.
  if (repeat == Repeat::kPost && exchange->answer_lost) return true;
  for (const DaemonEnd& end : evidence.ends) {
    if (end.how == Ending::kKill && exchange->arrived <= end.at &&
        end.at <= exchange->done + settings.answer_to_write &&
        !written_between(evidence.writes, pda, exchange->arrived, end.at)) {
      return true;
    }
    const bool stopped = end.how == Ending::kKill || end.how == Ending::kTerm;
    if (!evidence.journal && stopped && exchange->done <= end.at && end.at < next &&
        !written_between(evidence.landed, pda, exchange->arrived, end.at)) {
      return true;
    }
  }
  return false;
}

bool touched_by_fault(const Evidence& evidence, Millis from, Millis to, Millis margin) {
  return std::ranges::any_of(evidence.faults, [&](const FaultWindow& fault) {
    return fault.from <= to && from <= fault.to + margin;
  });
}

bool recorded_within_run(const Evidence& evidence, const std::string& pda) {
  const auto record = evidence.records.find(pda);
  return record != evidence.records.end() && record->second >= evidence.started_unix - 1 &&
         record->second <= evidence.ended_unix + 1;
}

// The PDAs owed a post, and how many cycles were healthy.
std::set<std::string> owed_posts(const Evidence& evidence, const CheckSettings& settings,
                                 std::size_t& healthy_cycles) {
  std::set<std::string> owed;
  for (const Listing& listing : evidence.listings) {
    if (!listing.closed) owed.insert(listing.pda);
  }
  for (const DaemonRun& run : evidence.daemons) {
    for (std::size_t i = 0; i + 1 < run.cycles.size(); ++i) {
      const Millis from = i == 0 ? run.started : run.cycles[i - 1];
      const Millis to = run.cycles[i + 1];
      if (touched_by_fault(evidence, from, to, settings.fault_margin)) continue;
      ++healthy_cycles;
      for (const Listing& listing : evidence.listings) {
        if (listing.opened <= from && (!listing.closed || *listing.closed >= to)) {
          owed.insert(listing.pda);
        }
      }
    }
  }
  return owed;
}

ResourceSpan span_of(const DaemonRun& run) {
  ResourceSpan span{.lifetime = run.samples.back().at - run.started,
                    .first = run.samples.front(),
                    .peak = run.samples.front(),
                    .last = run.samples.back()};
  for (const ResourceSample& sample : run.samples) {
    span.peak.rss_kib = std::max(span.peak.rss_kib, sample.rss_kib);
    span.peak.fds = std::max(span.peak.fds, sample.fds);
  }
  return span;
}

double mib(std::uint64_t kib) {
  return static_cast<double>(kib) / 1024.0;
}

// "A (2), B (3)": each PDA once, with how often it occurs when more than once; the first few.
std::string listed(const std::vector<std::string>& pdas) {
  constexpr std::size_t kShown = 5;
  std::map<std::string, int> counts;
  for (const std::string& pda : pdas)
    ++counts[pda];
  std::string text;
  std::size_t shown = 0;
  for (const auto& [pda, count] : counts) {
    if (shown++ == kShown) return text + fmt::format(" and {} more", counts.size() - kShown);
    if (!text.empty()) text += ", ";
    text += count > 1 ? fmt::format("{} ({})", pda, count) : pda;
  }
  return text;
}

}  // namespace

Verdict check(const Evidence& evidence, const CheckSettings& settings) {
  Verdict verdict;
  verdict.posts = evidence.receipts.size();
  verdict.records = evidence.records.size();
  const ReceiptsByPda receipts = receipts_by_pda(evidence);
  verdict.pdas_posted = receipts.size();
  for (const auto& [pda, list] : receipts) {
    bool executed = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Receipt& receipt = *list[i];
      if (!receipt.executed) ++verdict.replayed;
      if (i == 0) {
        executed = receipt.executed;
        continue;
      }
      const Millis before = list[i - 1]->at;
      if (explained(evidence, pda, before, receipt.at, settings)) {
        ++verdict.explained;
      } else {
        verdict.doubled.push_back(pda);
      }
      if (!receipt.executed) continue;
      if (executed) {
        if (!evidence.journal &&
            explained(evidence, pda, before, receipt.at, settings, Repeat::kEffect)) {
          ++verdict.effects_explained;
        } else {
          verdict.doubled_effects.push_back(pda);
        }
      }
      executed = true;
    }
    if (!recorded_within_run(evidence, pda)) verdict.unrecorded.push_back(pda);
  }
  for (const std::string& pda : owed_posts(evidence, settings, verdict.healthy_cycles)) {
    if (!receipts.contains(pda) || !recorded_within_run(evidence, pda)) {
      verdict.lost.push_back(pda);
    }
  }
  for (const DaemonRun& run : evidence.daemons) {
    verdict.cycles += run.cycles.size();
    if (!run.samples.empty()) verdict.resources.push_back(span_of(run));
  }
  verdict.crashes = static_cast<std::size_t>(std::ranges::count_if(
      evidence.ends, [](const DaemonEnd& end) { return end.how == Ending::kCrash; }));
  return verdict;
}

std::string report(const Evidence& evidence, const Verdict& verdict) {
  std::map<std::string, int> windows;
  for (const FaultWindow& fault : evidence.faults)
    ++windows[fault.kind];
  std::string text = fmt::format("{:<30}{:>6}{:>10}\n", "fault", "count", "requests");
  for (const auto& [kind, count] : windows) {
    const auto hits = evidence.hits.find(kind);
    text +=
        fmt::format("{:<30}{:>6}{:>10}\n", kind, count,
                    hits == evidence.hits.end() ? std::string("-") : std::to_string(hits->second));
  }
  text += fmt::format("daemon processes {:>6} (crashed {})\n", evidence.daemons.size(),
                      verdict.crashes);
  text += fmt::format("cycles {:>16} (healthy {})\n", verdict.cycles, verdict.healthy_cycles);
  text += fmt::format("posts {:>17} to {} PDAs\n", verdict.posts, verdict.pdas_posted);
  text += fmt::format("records {:>15} (posted without one: {})\n", verdict.records,
                      verdict.unrecorded.size());
  text += fmt::format("doubled {:>15} (explained {})\n", verdict.doubled.size(), verdict.explained);
  text += fmt::format("doubled effects {:>7} (explained {})\n", verdict.doubled_effects.size(),
                      verdict.effects_explained);
  text += fmt::format("replayed {:>14}\n", verdict.replayed);
  text += fmt::format("lost {:>18}\n", verdict.lost.size());
  if (!verdict.resources.empty()) {
    const ResourceSpan& longest = *std::ranges::max_element(
        verdict.resources, {}, [](const ResourceSpan& span) { return span.lifetime; });
    text += fmt::format(
        "longest daemon ({:.0f} s): RSS {:.1f} / {:.1f} / {:.1f} MiB, fds {} / {} / {} "
        "(first / peak / last)\n",
        std::chrono::duration<double>(longest.lifetime).count(), mib(longest.first.rss_kib),
        mib(longest.peak.rss_kib), mib(longest.last.rss_kib), longest.first.fds, longest.peak.fds,
        longest.last.fds);
    std::uint64_t rss = 0;
    std::uint64_t fds = 0;
    for (const ResourceSpan& span : verdict.resources) {
      rss = std::max(rss, span.peak.rss_kib);
      fds = std::max(fds, span.peak.fds);
    }
    text += fmt::format("all daemons: peak RSS {:.1f} MiB, peak fds {}\n", mib(rss), fds);
  }
  if (!verdict.doubled.empty()) text += "doubled: " + listed(verdict.doubled) + "\n";
  if (!verdict.doubled_effects.empty()) {
    text += "doubled effects: " + listed(verdict.doubled_effects) + "\n";
  }
  if (!verdict.lost.empty()) text += "lost: " + listed(verdict.lost) + "\n";
  if (!verdict.unrecorded.empty()) {
    text += "posted without a record: " + listed(verdict.unrecorded) + "\n";
  }
  return text;
}

std::string resources_by_process(const Verdict& verdict) {
  std::string text = "lifetime s   RSS MiB first / peak / last   fds first / peak / last\n";
  for (const ResourceSpan& span : verdict.resources) {
    text += fmt::format("{:>10.1f}   {:>9.1f} / {:.1f} / {:.1f}   {:>9} / {} / {}\n",
                        std::chrono::duration<double>(span.lifetime).count(),
                        mib(span.first.rss_kib), mib(span.peak.rss_kib), mib(span.last.rss_kib),
                        span.first.fds, span.peak.fds, span.last.fds);
  }
  return text;
}

TortureCount count_torture(const Evidence& evidence) {
  TortureCount count{.posts = evidence.receipts.size()};
  for (const auto& [pda, list] : receipts_by_pda(evidence)) {
    count.repeats += list.size() - 1;
    count.repeats_with_first_key += static_cast<std::size_t>(
        std::ranges::count_if(list.begin() + 1, list.end(), [&](const Receipt* receipt) {
          return !receipt->key.empty() && receipt->key == list.front()->key;
        }));
    const auto executions = static_cast<std::size_t>(
        std::ranges::count_if(list, [](const Receipt* receipt) { return receipt->executed; }));
    count.doubled_effects += executions > 1 ? executions - 1 : 0;
    if (!recorded_within_run(evidence, pda)) ++count.unrecorded;
  }
  return count;
}

}  // namespace quillon::chaos
