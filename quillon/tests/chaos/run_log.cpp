#include "run_log.hpp"

#include <fmt/format.h>

namespace quillon::chaos {

RunLog::RunLog(const std::filesystem::path& fault_log)
    : started_(std::chrono::steady_clock::now()), file_(fault_log) {}

Millis RunLog::since_start(std::chrono::steady_clock::time_point at) const {
  return std::chrono::duration_cast<Millis>(at - started_);
}

Millis RunLog::now() const {
  return since_start(std::chrono::steady_clock::now());
}

void RunLog::write_line(Millis at, const std::string& text) {
  file_ << fmt::format("{:9.3f}  {}\n", static_cast<double>(at.count()) / 1000.0, text);
  file_.flush();
}

std::size_t RunLog::begin(const std::string& kind, const std::string& detail) {
  const Millis at = now();
  std::lock_guard lock(mutex_);
  write_line(at, detail.empty() ? kind : kind + "  " + detail);
  faults_.push_back({.kind = kind, .from = at, .to = at});
  return faults_.size() - 1;
}

void RunLog::end(std::size_t window) {
  const Millis at = now();
  std::lock_guard lock(mutex_);
  faults_.at(window).to = at;
}

void RunLog::note(const std::string& text) {
  const Millis at = now();
  std::lock_guard lock(mutex_);
  write_line(at, text);
}

void RunLog::runner_arrived(int connection, const std::string& pda) {
  std::lock_guard lock(mutex_);
  in_flight_[connection] = pda;
}

void RunLog::runner_done(int connection, const std::string& pda,
                         const test_support::Passage& passage) {
  const Millis at = now();
  const bool answered = passage.status != 0 && passage.written;
  std::lock_guard lock(mutex_);
  in_flight_.erase(connection);
  exchanges_.push_back({.pda = pda,
                        .arrived = since_start(passage.arrived),
                        .done = at,
                        .answer_lost = passage.passed_on && !answered});
  if (answered) answered_.insert(pda);
}

void RunLog::write_arrived(const std::string& pda) {
  const Millis at = now();
  std::lock_guard lock(mutex_);
  writes_.push_back({.pda = pda, .at = at});
}

void RunLog::landed(const std::string& pda) {
  const Millis at = now();
  std::lock_guard lock(mutex_);
  landed_.push_back({.pda = pda, .at = at});
}

void RunLog::hit(const std::string& kind, const std::string& pda) {
  const Millis at = now();
  std::lock_guard lock(mutex_);
  ++hits_[kind];
  if (!pda.empty()) write_line(at, kind + " met " + pda);
}

std::vector<std::string> RunLog::in_flight() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> pdas;
  for (const auto& [connection, pda] : in_flight_)
    pdas.push_back(pda);
  return pdas;
}

bool RunLog::answered(const std::string& pda) const {
  std::lock_guard lock(mutex_);
  return answered_.contains(pda);
}

void RunLog::fill(Evidence& evidence) const {
  std::lock_guard lock(mutex_);
  evidence.faults = faults_;
  evidence.hits = hits_;
  evidence.exchanges = exchanges_;
  evidence.writes = writes_;
  evidence.landed = landed_;
}

}  // namespace quillon::chaos
