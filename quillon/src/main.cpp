#include "quillon/cycle/cycle_settings.hpp"
#include "quillon/service/daemon.hpp"

int main(int argc, char** argv) {
  return quillon::run_daemon(argc, argv, quillon::kCyclePause);
}
