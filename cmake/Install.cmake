# `cmake --install BUILD --prefix P`: the game in P/bin, its content in P/share/quadfit, and a
# desktop entry with its icon for the desktop's menus.
include(GNUInstallDirs)

# "bin" and "share/quadfit" as fixed names, not the GNUInstallDirs settings: the game looks for
# its content at ../share/quadfit from its own executable, so the installed tree can move as a
# whole.
install(TARGETS quadfit RUNTIME DESTINATION bin)
foreach(folder data images)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/content/${folder})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/content/${folder} DESTINATION share/quadfit)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/content/quadfit.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# A fixed "share" here too: the window's icon is looked up there from the executable.
install(FILES ${QUADFIT_ICON} DESTINATION share/icons/hicolor/256x256/apps)

# The leaderboard service, and its systemd unit in P/lib/systemd/system (where systemd looks for
# the units of /usr and /usr/local).
if(TARGET quadfit-leaderboard)
  install(TARGETS quadfit-leaderboard RUNTIME DESTINATION bin)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/server/InstallUnit.cmake)
endif()
