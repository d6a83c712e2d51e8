# The real PocketBase server, at the versions pinned in pocketbase-versions (newest first), each
# installed by scripts/install-deps under the cache folder. The devstack runs the newest unless
# told otherwise; the tests also run the oldest.
if(DEFINED ENV{QUILLON_POCKETBASE_CACHE})
  set(_pocketbase_cache "$ENV{QUILLON_POCKETBASE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_pocketbase_cache "$ENV{XDG_CACHE_HOME}/quillon/pocketbase")
else()
  set(_pocketbase_cache "$ENV{HOME}/.cache/quillon/pocketbase")
endif()
set(QUILLON_POCKETBASE_CACHE "${_pocketbase_cache}" CACHE PATH
    "Folder of the pinned PocketBase versions (scripts/pocketbase-cache)")
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/pocketbase-versions _pocketbase_versions REGEX "^[0-9]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/pocketbase-versions)
set(_pocketbase_binaries "")
foreach(_version IN LISTS _pocketbase_versions)
  list(APPEND _pocketbase_binaries "${QUILLON_POCKETBASE_CACHE}/${_version}/bin/pocketbase")
endforeach()
list(GET _pocketbase_binaries 0 _pocketbase_newest)
list(JOIN _pocketbase_versions "," _pocketbase_version_text)
list(JOIN _pocketbase_binaries "," _pocketbase_binary_text)

target_sources(devstack PRIVATE src/forwarding_front.cpp src/logged_child.cpp
                                src/pocketbase_server.cpp)
target_compile_definitions(devstack PRIVATE
  DEVSTACK_POCKETBASE_BINARY="${_pocketbase_newest}"
  DEVSTACK_POCKETBASE_VERSIONS="${_pocketbase_version_text}"
  DEVSTACK_POCKETBASE_BINARIES="${_pocketbase_binary_text}")
