# `cmake --install BUILD --prefix P`: the game in P/bin, its content in P/share/quadfit, a desktop
# entry with its icon and AppStream metadata for the desktop's menus and software centres, and
# the man pages. The service is the component `leaderboard`, the game all the others; the Debian
# packages (cmake/Package.cmake) are made of the same components.
include(GNUInstallDirs)

# "bin" and "share/quadfit" as fixed names, not the GNUInstallDirs settings: the game looks for
# its content at ../share/quadfit from its own executable, so the installed tree can move as a
# whole. The package puts the game where Debian keeps games, /usr/games, which finds the same
# ../share.
install(TARGETS quadfit RUNTIME DESTINATION bin COMPONENT game_bin)
install(TARGETS quadfit RUNTIME DESTINATION games COMPONENT game_usr_games EXCLUDE_FROM_ALL)
foreach(folder data images)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/content/${folder})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/content/${folder} DESTINATION share/quadfit COMPONENT game_content)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/content/quadfit.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT game_content)
install(FILES ${PROJECT_SOURCE_DIR}/package/quadfit.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT game_content)
# A fixed "share" here too: the window's icon is looked up there from the executable.
install(FILES ${QUADFIT_ICON} DESTINATION share/icons/hicolor/256x256/apps COMPONENT game_content)

# The man pages and the packages' changelog, compressed as Debian keeps them: gzip -9 without a
# name or a time stamp, so the same source gives the same file.
set(doc_dir ${CMAKE_BINARY_DIR}/doc)
set(doc_files)
foreach(name quadfit.6 quadfit-leaderboard.8 changelog)
  add_custom_command(OUTPUT ${doc_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/package/${name} > ${doc_dir}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/package/${name})
  list(APPEND doc_files ${doc_dir}/${name}.gz)
endforeach()
# Made with the programs, as the icon is, so building only those leaves an installable tree.
add_custom_target(quadfit_docs ALL DEPENDS ${doc_files})
add_dependencies(quadfit quadfit_docs)

install(FILES ${doc_dir}/quadfit.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game_content)
install(FILES ${PROJECT_SOURCE_DIR}/package/copyright ${doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quadfit COMPONENT game_content)

# The leaderboard service, and its systemd unit in P/lib/systemd/system (where systemd looks for
# the units of /usr and /usr/local).
if(TARGET quadfit-leaderboard)
  add_dependencies(quadfit-leaderboard quadfit_docs)
  install(TARGETS quadfit-leaderboard RUNTIME DESTINATION bin COMPONENT leaderboard)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/server/InstallUnit.cmake COMPONENT leaderboard)
  install(FILES ${doc_dir}/quadfit-leaderboard.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT leaderboard)
  install(FILES ${PROJECT_SOURCE_DIR}/package/copyright ${doc_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quadfit-leaderboard COMPONENT leaderboard)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)
