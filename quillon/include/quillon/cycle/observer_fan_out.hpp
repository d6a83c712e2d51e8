#pragma once

// Hands every report of the sweep cycle on to several observers, in the order given: the cycle
// takes one observer, and the service manager's notifier and the metrics both listen.

#include <initializer_list>
#include <vector>

#include "quillon/cycle/cycle_observer.hpp"

namespace quillon {

class ObserverFanOut final : public CycleObserver {
 public:
  // Every observer must outlive the fan-out.
  ObserverFanOut(std::initializer_list<CycleObserver*> observers) : observers_(observers) {}

  void exchange_started() override { each(&CycleObserver::exchange_started); }
  void discovered(std::size_t pdas) override { each(&CycleObserver::discovered, pdas); }
  void discovery_failed() override { each(&CycleObserver::discovery_failed); }
  void looked_up() override { each(&CycleObserver::looked_up); }
  void skipped() override { each(&CycleObserver::skipped); }
  void record_ahead_of_clock() override { each(&CycleObserver::record_ahead_of_clock); }
  void would_sweep() override { each(&CycleObserver::would_sweep); }
  void answered(int status) override { each(&CycleObserver::answered, status); }
  void not_sent() override { each(&CycleObserver::not_sent); }
  void recorded() override { each(&CycleObserver::recorded); }
  void store_failed(StoreOperation operation) override {
    each(&CycleObserver::store_failed, operation);
  }
  void pending_records(std::size_t posts) override { each(&CycleObserver::pending_records, posts); }
  void cycle_finished(std::chrono::steady_clock::duration took) override {
    each(&CycleObserver::cycle_finished, took);
  }
  void journal_write_failed() override { each(&CycleObserver::journal_write_failed); }
  void post_expired() override { each(&CycleObserver::post_expired); }

 private:
  template <typename... Params, typename... Args>
  void each(void (CycleObserver::*report)(Params...), Args... args) {
    for (CycleObserver* observer : observers_)
      (observer->*report)(args...);
  }

  std::vector<CycleObserver*> observers_;
};

}  // namespace quillon
