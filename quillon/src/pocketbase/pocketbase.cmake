target_sources(quillon_service PRIVATE
  src/pocketbase/auth.cpp
  src/pocketbase/collection.cpp
  src/pocketbase/exchange.cpp
  src/pocketbase/lookup_filter.cpp
  src/pocketbase/records.cpp
  src/pocketbase/transport.cpp
)
