# The post journal: answered posts kept in SQLite until their record lands (--state-dir).
find_package(SQLite3 REQUIRED)
target_sources(quillon_service PRIVATE
  src/journal/journal_writer.cpp
  src/journal/post_journal.cpp
)
# Private: only the journal's own sources see SQLite; its posts reach the rest as the cycle's type.
target_link_libraries(quillon_service PRIVATE SQLite::SQLite3)
