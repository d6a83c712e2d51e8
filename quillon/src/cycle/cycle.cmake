# The sweep cycle: discovery, the PDAs in hand, each PDA's report, log line and outcome, the
# runner request and its Idempotency-Key, the remembered posts and the shard rule.
target_sources(quillon_service PRIVATE
  src/cycle/cycle.cpp
  src/cycle/discovery.cpp
  src/cycle/idempotency_key.cpp
  src/cycle/in_hand.cpp
  src/cycle/pda_log.cpp
  src/cycle/pda_report.cpp
  src/cycle/pending_posts.cpp
  src/cycle/post_store.cpp
  src/cycle/repost_window.cpp
  src/cycle/runner.cpp
  src/cycle/shard.cpp
)
