# Run by `cmake --install`: writes the systemd unit with ExecStart at the binary as installed, so
# it follows --prefix (and DESTDIR, which it leaves out of the path inside the unit). The unit's
# default options are the ones the package's /etc/default/quadfit-leaderboard ships, read from it.
set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
set(QUADFIT_LEADERBOARD_PATH "${CMAKE_INSTALL_PREFIX}/bin/quadfit-leaderboard")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../package/quadfit-leaderboard.default" options
     REGEX "^QUADFIT_LEADERBOARD_OPTIONS=")
string(REGEX REPLACE "^QUADFIT_LEADERBOARD_OPTIONS=\"(.*)\"$" "\\1" QUADFIT_LEADERBOARD_OPTIONS "${options}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/quadfit-leaderboard.service.in"
               "$ENV{DESTDIR}${unit_dir}/quadfit-leaderboard.service" @ONLY)
message(STATUS "Installing: $ENV{DESTDIR}${unit_dir}/quadfit-leaderboard.service")
