#pragma once

// What a chaos run saw, as the checker reads it: the runner stand-in's receipts, the post
// records PocketBase holds at the end, and what the driver and its fault proxies logged on the
// way. Times are counted from the start of the run.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillon::chaos {

using Millis = std::chrono::milliseconds;

// A post the runner stand-in received.
struct Receipt {
  std::string pda;
  Millis at{0};
  // Its Idempotency-Key; empty without one.
  std::string key;
  // The runner executed it (a sweep). Otherwise it repeated a key the runner had already taken:
  // the first answer was replayed, or a 409 said the first was still in hand.
  bool executed = true;
};

// A runner request as the proxy in front of the runner saw it: from its arrival to the moment
// its answer was written, or its connection closed in its place.
struct RunnerExchange {
  std::string pda;
  Millis arrived{0};
  Millis done{0};
  // The runner received the request and the daemon got no answer to it.
  bool answer_lost = false;
};

// A record write of the daemon, as PocketBase's proxy saw it: arrive, or land (PocketBase took
// it, and its 2xx answer went out).
struct RecordWrite {
  std::string pda;
  Millis at{0};
};

enum class Ending {
  kTerm,  // stopped by the driver's SIGTERM
  kKill,  // killed by the driver's SIGKILL
  kExit,  // ended by itself (a start that found a peer down)
  kCrash  // ended by a signal the driver did not send
};

struct DaemonEnd {
  Millis at{0};
  Ending how = Ending::kExit;
};

// An open deposit request: listed by the chain node from `opened` until `closed` (still listed
// at the end when unset).
struct Listing {
  std::string pda;
  Millis opened{0};
  std::optional<Millis> closed;
};

// A fault from the fault log; an instant one has `from` == `to`.
struct FaultWindow {
  std::string kind;
  Millis from{0};
  Millis to{0};
};

// The daemon's resident memory and open descriptors at one moment.
struct ResourceSample {
  Millis at{0};
  std::uint64_t rss_kib = 0;
  std::uint64_t fds = 0;
};

// One daemon process: its start, the start of each of its cycles (a "Deposits to sweep" line),
// and its figures sampled along the way.
struct DaemonRun {
  Millis started{0};
  std::vector<Millis> cycles;
  std::vector<ResourceSample> samples;
};

struct Evidence {
  // The daemon kept a journal (--state-dir).
  bool journal = false;
  // The run's bounds on the wall clock, in Unix seconds.
  std::int64_t started_unix = 0;
  std::int64_t ended_unix = 0;
  std::vector<Receipt> receipts;
  // Each PDA's "last_posted_unix" as PocketBase holds it at the end.
  std::map<std::string, std::int64_t> records;
  std::vector<RunnerExchange> exchanges;
  std::vector<RecordWrite> writes;
  std::vector<RecordWrite> landed;
  std::vector<DaemonEnd> ends;
  std::vector<Listing> listings;
  std::vector<FaultWindow> faults;
  // How many requests each fault met, by fault kind.
  std::map<std::string, int> hits;
  std::vector<DaemonRun> daemons;
};

}  // namespace quillon::chaos
