#pragma once

// Judges a chaos run by the daemon's promise: a PDA is posted to the runner at most once in 4
// hours (runs are shorter, so a second receipt is a double), the runner executes a PDA at most
// once (a repeat of a post carries its key, which the runner answers without a new sweep), and
// every open deposit request is posted and recorded.
//
// A second receipt is explained, and not counted as doubled, when the post before it:
// - met a proxy that lost the runner's answer after the runner had received the request;
// - was in flight when the daemon was killed: from its arrival at the runner's proxy until the
//   daemon's record write for it reached PocketBase's proxy (the daemon may not yet have read
//   the answer, or journaled the post, before it writes the record);
// - without a journal: had its answer and no record yet when the daemon was stopped or killed,
//   since then nothing outside the process knew of it.
//
// A second execution of a PDA is a doubled effect: two keys executed for one PDA. With a journal
// nothing explains it, as every key is on the disk before its request goes out; without one, only
// the daemon's end explains it (the rules above, but the lost answer), since the key went with
// the process.
//
// A PDA is owed a post when it was listed through a whole healthy cycle: one cycle of a daemon
// process, from the start of the cycle before it (or of the process) to the start of the one
// after it, that no fault touched. An owed PDA with no receipt, or no record written within the
// run, is lost.

#include <cstddef>
#include <string>
#include <vector>

#include "evidence.hpp"

namespace quillon::chaos {

struct CheckSettings {
  // How long after the answer a kill counts as one in flight when no record write followed.
  Millis answer_to_write{1000};
  // How long after a fault ends a cycle still counts as touched by it.
  Millis fault_margin{1000};
};

// First, peak and last of a daemon process's samples.
struct ResourceSpan {
  Millis lifetime{0};
  ResourceSample first;
  ResourceSample peak;  // the highest of each figure, not necessarily at one moment
  ResourceSample last;
};

struct Verdict {
  std::size_t posts = 0;
  std::size_t pdas_posted = 0;
  std::size_t cycles = 0;
  std::size_t healthy_cycles = 0;
  std::size_t records = 0;
  // One entry for each second or later receipt nothing explains: the PDA.
  std::vector<std::string> doubled;
  std::size_t explained = 0;
  // One entry for each second or later execution of a PDA nothing explains: the PDA.
  std::vector<std::string> doubled_effects;
  std::size_t effects_explained = 0;
  // Receipts that repeated a key the runner had taken.
  std::size_t replayed = 0;
  std::vector<std::string> lost;
  // PDAs the runner received without a record written within the run.
  std::vector<std::string> unrecorded;
  std::size_t crashes = 0;
  // One for each daemon process that was sampled at least once.
  std::vector<ResourceSpan> resources;

  [[nodiscard]] bool passed() const {
    return doubled.empty() && doubled_effects.empty() && lost.empty() && crashes == 0;
  }
};

[[nodiscard]] Verdict check(const Evidence& evidence, const CheckSettings& settings = {});

// The table: faults by kind, cycles, posts, doubled, doubled effects, replayed, lost, memory and
// descriptors.
[[nodiscard]] std::string report(const Evidence& evidence, const Verdict& verdict);
// One line for each daemon process: its lifetime, and first, peak and last of its figures.
[[nodiscard]] std::string resources_by_process(const Verdict& verdict);

// For the kill torture: receipts beyond one per PDA, those of them that carried the key of the
// PDA's first receipt, executions beyond one per PDA, and PDAs received without a record.
struct TortureCount {
  std::size_t posts = 0;
  std::size_t repeats = 0;
  std::size_t repeats_with_first_key = 0;
  std::size_t doubled_effects = 0;
  std::size_t unrecorded = 0;
};
[[nodiscard]] TortureCount count_torture(const Evidence& evidence);

}  // namespace quillon::chaos
