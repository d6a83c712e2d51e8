target_sources(devstack PRIVATE src/chain_node.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(devstack PUBLIC sdk PRIVATE deposit_program_ids zstd::libzstd_shared ZLIB::ZLIB
                                                 fmt::fmt)
