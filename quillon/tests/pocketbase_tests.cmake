target_sources(quillon_tests PRIVATE
  tests/pocketbase_auth_test.cpp
  tests/pocketbase_batch_lookup_test.cpp
  tests/pocketbase_collection_test.cpp
  tests/pocketbase_records_test.cpp
)
