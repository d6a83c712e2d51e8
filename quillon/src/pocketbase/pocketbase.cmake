target_sources(quillon_service PRIVATE
  src/pocketbase/auth.cpp
  src/pocketbase/client.cpp
  src/pocketbase/collection.cpp
  src/pocketbase/exchange.cpp
  src/pocketbase/records.cpp
)
