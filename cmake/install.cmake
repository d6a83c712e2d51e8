# What `cmake --install` puts where: the daemon, its systemd units, an example environment file
# and drop-in, the monitoring files and the documentation. Nothing else is installed: no library, header or CMake package of the
# build's internal parts. Every rule belongs to the component "quillon", which is also what the
# Debian package holds (cmake/package.cmake).
#
# The units name the daemon and its environment file by absolute path, so they are written for
# the prefix the build is configured with: configure with the prefix you install to
# (-DCMAKE_INSTALL_PREFIX=/usr for a system package) instead of passing --prefix at install time.
include(GNUInstallDirs)

set(QUILLON_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE PATH
    "Directory of the systemd units; a relative path is taken below CMAKE_INSTALL_PREFIX")

# Where the units expect their environment files: /etc/quillon for the prefix /usr.
set(QUILLON_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/quillon")

# The unit text's placeholders, shared by both units and the example environment file.
set(QUILLON_UNIT_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/quillon")
set(QUILLON_UNIT_GUIDE "${CMAKE_INSTALL_FULL_DOCDIR}/operations.md")
# Where the packaged daemon serves its metrics: the loopback, at a port outside the exporters'
# range of default ports that the Prometheus wiki allocates (9100 to 9999, all taken, and the
# allocations that go on from 10000) and below the system's ephemeral ports. The daemon's own
# default stays off.
set(QUILLON_METRICS_DEFAULT "127.0.0.1:19464")

# Writes one unit from packaging/quillon.service.in into the build tree and installs it.
# `metrics` is the unit's own lines about the metrics endpoint (comments and settings).
function(quillon_install_unit name description environment_file state_directory metrics)
  set(QUILLON_UNIT_METRICS "${metrics}")
  set(QUILLON_UNIT_NAME "${name}")
  set(QUILLON_UNIT_STATE_DIRECTORY "${state_directory}")
  set(QUILLON_UNIT_DESCRIPTION "${description}")
  set(QUILLON_UNIT_ENVIRONMENT_FILE "${environment_file}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/quillon.service.in
                 ${PROJECT_BINARY_DIR}/packaging/${name} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${name}
          DESTINATION ${QUILLON_SYSTEMD_UNIT_DIR} COMPONENT quillon)
endfunction()

install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quillon)

# One daemon, and one instance per collection for operators who run several
# (`systemctl enable --now quillon@<name>` reads <config dir>/<name>.env).
# Each has a state directory of its own below /var/lib, for its post journal, beside the others
# rather than inside quillon.service's: systemd hands a dynamic user's state directory over to
# it, contents and all, at every start.
# The plain unit serves metrics at the package's port unless its environment file says otherwise
# (a value there, even an empty one, wins over Environment=); instances need a port each, which
# their own files give.
quillon_install_unit(quillon.service "quillon deposit sweeper"
                     "${QUILLON_CONFIG_DIR}/quillon.env" "quillon"
                     "# The metrics endpoint (/metrics, /livez, /readyz, /healthz), unless the environment\n\
# file sets QUILLON_METRICS_LISTEN; left empty there, nothing listens.\n\
Environment=QUILLON_METRICS_LISTEN=${QUILLON_METRICS_DEFAULT}\n")
quillon_install_unit(quillon@.service "quillon deposit sweeper (%i)"
                     "${QUILLON_CONFIG_DIR}/%i.env" "quillon-%i"
                     "# The metrics endpoint listens where the instance's environment file says: every\n\
# instance on a host needs a port of its own.\n")

# One text for quillon.service and every instance: it names the files of both.
configure_file(${PROJECT_SOURCE_DIR}/packaging/quillon.env.in
               ${PROJECT_BINARY_DIR}/packaging/quillon.env @ONLY)
# The drop-in for shards on one host names the same directory.
configure_file(${PROJECT_SOURCE_DIR}/packaging/shard.conf.in
               ${PROJECT_BINARY_DIR}/packaging/shard.conf @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quillon.env ${PROJECT_BINARY_DIR}/packaging/shard.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT quillon)

# The alert rules with their unit tests, side by side as `promtool test rules` wants them, and
# the dashboard.
install(FILES ${PROJECT_SOURCE_DIR}/monitoring/quillon-alerts.yml
              ${PROJECT_SOURCE_DIR}/monitoring/quillon-alerts.test.yml
              ${PROJECT_SOURCE_DIR}/monitoring/quillon-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quillon COMPONENT quillon)

# The guide, and the performance report it refers to.
install(FILES ${PROJECT_SOURCE_DIR}/docs/operations.md ${PROJECT_SOURCE_DIR}/docs/performance.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quillon)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quillon)
