# `cmake --install BUILD --prefix P`: the game in P/bin, its content in P/share/quadfit, and a
# desktop entry with its icon for the desktop's menus.
include(GNUInstallDirs)

# The icon is drawn at build time by a program of ours (tools/) from the logo's own values.
add_executable(quadfit_make_icon ${PROJECT_SOURCE_DIR}/tools/MakeIcon.cpp)
target_include_directories(quadfit_make_icon PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quadfit_make_icon PRIVATE qf_gl)
set(QUADFIT_ICON ${CMAKE_BINARY_DIR}/icons/quadfit.png)
add_custom_command(OUTPUT ${QUADFIT_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
  COMMAND quadfit_make_icon ${QUADFIT_ICON} 256
  DEPENDS quadfit_make_icon
  COMMENT "Drawing the desktop icon")
add_custom_target(quadfit_icon ALL DEPENDS ${QUADFIT_ICON})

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
install(FILES ${QUADFIT_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# The leaderboard service, and its systemd unit in P/lib/systemd/system (where systemd looks for
# the units of /usr and /usr/local).
if(TARGET quadfit-leaderboard)
  install(TARGETS quadfit-leaderboard RUNTIME DESTINATION bin)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/server/InstallUnit.cmake)
endif()
