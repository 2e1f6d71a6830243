# Debian packages of the two install components, with `cpack` in the build folder
# (scripts/package): `quadfit`, the game, and `quadfit-leaderboard`, the service, both for /usr.
# Their library dependencies are Debian's packages, as dpkg-shlibdeps finds them; the programs link
# nothing of their own dynamically and bundle no library.

# The service's settings under systemd, for the package only: `cmake --install` leaves /etc
# alone, and the unit it writes holds the same defaults.
install(FILES ${PROJECT_SOURCE_DIR}/package/quadfit-leaderboard.default DESTINATION /etc/default
        RENAME quadfit-leaderboard COMPONENT leaderboard EXCLUDE_FROM_ALL)

# A package's version is its changelog's: a release bumps both.
file(STRINGS ${PROJECT_SOURCE_DIR}/package/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quadfit \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "package/changelog: the newest entry is not version ${PROJECT_VERSION}: ${changelog_head}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quadfit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The game's package: its content and the program in /usr/games (not the one in bin).
set(CPACK_COMPONENTS_ALL game_content game_usr_games leaderboard)
set(CPACK_COMPONENT_GAME_CONTENT_GROUP game)
set(CPACK_COMPONENT_GAME_USR_GAMES_GROUP game)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Whatever the umask of whoever builds them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quadfit developers <maintainers@quadfit.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE quadfit)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME quadfit)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
# What the game opens by name rather than links: its UI font, and OpenGL and EGL through
# libepoxy. Mesa's drivers draw where the machine has no other; the other faces draw names in
# other scripts.
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core, libgl1, libegl1")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS
    "libgl1-mesa-dri, libegl-mesa0, fonts-wqy-zenhei, fonts-noto-ui-core, fonts-noto-color-emoji")
set(CPACK_DEBIAN_GAME_DESCRIPTION "3D arcade game: fly a shape of cubes through the right wall
Your avatar, a shape built of cubes, flies forward through an endless course
of wall groups. Each group has four walls, one in each quadrant, and exactly
one of them has an opening in the avatar's outline: steer into the right
quadrant to score. Levels raise the speed and change the colours. It has a
shape selector wheel and an online leaderboard (see quadfit-leaderboard), and
plays with a mouse or a touch screen, the keyboard or a gamepad.
.
The same game runs headless, scripted and as fast as the machine allows, for
tests, replays and bots.")

set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_NAME quadfit-leaderboard)
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_SECTION net)
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_DEPENDS "adduser")
# The game checks scores by replaying their runs (--verify-with); sqlite3 backs the board up.
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_SUGGESTS "quadfit, sqlite3")
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/package/postinst ${PROJECT_SOURCE_DIR}/package/prerm
    ${PROJECT_SOURCE_DIR}/package/postrm ${PROJECT_SOURCE_DIR}/package/conffiles)
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LEADERBOARD_DESCRIPTION "online leaderboard service of the game Quadfit
Keeps the players' names and best scores of the game Quadfit and serves them
in pages over HTTP, from an SQLite file or a PostgreSQL database. It can check
each score by replaying the game's recording of its run in a sandbox, and
serve the game's web build beside the board.
.
It comes with a sandboxed systemd unit, disabled until the operator enables
it, and runs as a system user of its own.")

include(CPack)
