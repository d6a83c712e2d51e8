target_sources(devstack PRIVATE src/chain_node.cpp)
target_link_libraries(devstack PUBLIC sdk PRIVATE zstd::libzstd_shared fmt::fmt)
