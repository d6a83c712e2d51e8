#pragma once

// Hands every report of the sweep cycle on to several observers, in the order given: the cycle
// takes one observer, and the service manager's notifier and the metrics both listen.

#include <initializer_list>
#include <vector>

#include "quillon/cycle.hpp"

namespace quillon {

class ObserverFanOut final : public CycleObserver {
 public:
  // Every observer must outlive the fan-out.
  ObserverFanOut(std::initializer_list<CycleObserver*> observers) : observers_(observers) {}

  void exchange_started() override {
    for (CycleObserver* observer : observers_)
      observer->exchange_started();
  }
  void discovered(std::size_t pdas) override {
    for (CycleObserver* observer : observers_)
      observer->discovered(pdas);
  }
  void discovery_failed() override {
    for (CycleObserver* observer : observers_)
      observer->discovery_failed();
  }
  void looked_up() override {
    for (CycleObserver* observer : observers_)
      observer->looked_up();
  }
  void skipped() override {
    for (CycleObserver* observer : observers_)
      observer->skipped();
  }
  void answered(int status) override {
    for (CycleObserver* observer : observers_)
      observer->answered(status);
  }
  void not_sent() override {
    for (CycleObserver* observer : observers_)
      observer->not_sent();
  }
  void recorded() override {
    for (CycleObserver* observer : observers_)
      observer->recorded();
  }
  void store_failed(StoreOperation operation) override {
    for (CycleObserver* observer : observers_)
      observer->store_failed(operation);
  }
  void cycle_finished(std::chrono::steady_clock::duration took) override {
    for (CycleObserver* observer : observers_)
      observer->cycle_finished(took);
  }

 private:
  std::vector<CycleObserver*> observers_;
};

}  // namespace quillon
