target_sources(quillon_service PRIVATE
  src/causes.cpp
  src/cycle.cpp
  src/daemon.cpp
  src/discovery.cpp
  src/dry_run.cpp
  src/in_hand.cpp
  src/pda_log.cpp
  src/pda_report.cpp
  src/pending_posts.cpp
  src/process_guard.cpp
  src/runner.cpp
  src/shard.cpp
  src/signals.cpp
  src/stop.cpp
  src/systemd.cpp
  src/warning_sink.cpp
)
