// The daemon exactly as shipped, but pausing a fraction of a second between cycles, so that
// end-to-end tests can watch several cycles. Built for tests only.

#include "quillon/service/daemon.hpp"

int main(int argc, char** argv) {
  return quillon::run_daemon(argc, argv, std::chrono::milliseconds(300));
}
