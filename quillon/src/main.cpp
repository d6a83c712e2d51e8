#include "quillon/cycle.hpp"
#include "quillon/daemon.hpp"

int main(int argc, char** argv) {
  return quillon::run_daemon(argc, argv, quillon::kCyclePause);
}
