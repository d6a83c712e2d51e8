target_sources(devstack PRIVATE
  src/pocketbase.cpp
  src/pocketbase_collection.cpp
  src/pocketbase_fields.cpp
  src/pocketbase_sqlite.cpp
  src/pocketbase_store.cpp
  src/pocketbase_syntax.cpp
  src/pocketbase_wire.cpp
)
target_link_libraries(devstack PRIVATE http)
