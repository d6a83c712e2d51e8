#include "devstack/logged_child.hpp"

#include <utility>

namespace devstack {
namespace {

child_process::Launch logged(const std::vector<std::string>& argv, const std::string& log_file) {
  return {.argv = argv, .log_file = log_file, .own_process_group = true};
}

}  // namespace

std::expected<child_process::Process, std::string> start_logged(
    const std::vector<std::string>& argv, const std::string& log_file) {
  return child_process::Process::start(logged(argv, log_file));
}

std::expected<int, std::string> run_to_end(const std::vector<std::string>& argv,
                                           const std::string& log_file,
                                           std::chrono::milliseconds timeout) {
  auto ran = child_process::run_to_end(logged(argv, log_file), timeout);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return ran->shell_status();
}

}  // namespace devstack
