# Installs the build into a fresh prefix and runs the installed game headless from its first
# scene: it must reach "Game" and read the shapes from the prefix, not from the source tree, and
# start with the source tree's content out of its reach. The leaderboard service is installed
# with its unit and runs.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -P InstallRun.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(f bin/quadfit share/quadfit/data/shapes.json share/applications/quadfit.desktop
          share/icons/hicolor/256x256/apps/quadfit.png bin/quadfit-leaderboard
          lib/systemd/system/quadfit-leaderboard.service)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The signature, then the header chunk's width and height: a 256 x 256 PNG, as its folder says.
file(READ ${PREFIX}/share/icons/hicolor/256x256/apps/quadfit.png head LIMIT 24 HEX)
if(NOT head MATCHES "^89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "the icon is not a PNG")
endif()
string(SUBSTRING "${head}" 32 16 size)
if(NOT size STREQUAL "0000010000000100")
  message(FATAL_ERROR "the icon is not 256 x 256 (width and height: ${size})")
endif()

execute_process(COMMAND ${PREFIX}/bin/quadfit-leaderboard --help RESULT_VARIABLE rc OUTPUT_VARIABLE usage
                ERROR_VARIABLE usage)
if(NOT rc EQUAL 0 OR NOT usage MATCHES "usage: quadfit-leaderboard")
  message(FATAL_ERROR "the installed quadfit-leaderboard --help: ${rc}\n${usage}")
endif()
file(READ ${PREFIX}/lib/systemd/system/quadfit-leaderboard.service unit)
if(NOT unit MATCHES "ExecStart=${PREFIX}/bin/quadfit-leaderboard ")
  message(FATAL_ERROR "the unit does not start the installed service")
endif()

# Where an unprivileged mount namespace can be made, the installed game runs with an empty folder
# mounted over the source tree's content: whatever it still read from there would fail and show
# in its log. Where it cannot, the broken file below still proves the prefix is read first.
set(hide_sources)
execute_process(COMMAND unshare -rm true RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0 AND IS_DIRECTORY "${SOURCE_DIR}/content")
  file(MAKE_DIRECTORY ${PREFIX}/empty)
  set(hide_sources unshare -rm sh -c "mount --bind \"$0\" \"$1\" && shift && exec \"$@\""
                   ${PREFIX}/empty ${SOURCE_DIR}/content)
else()
  message(STATUS "no unprivileged mount namespace here: the source tree stays visible to the game")
endif()

# Runs the installed game with the content variable unset; sets `trace` to the trace's text.
function(run_installed name)
  set(out ${PREFIX}/${name}.jsonl)
  execute_process(
    COMMAND ${hide_sources} ${CMAKE_COMMAND} -E env --unset=QUADFIT_CONTENT_DIR
            ${PREFIX}/bin/quadfit --headless --seed 4 --data-dir ${PREFIX}/${name}-data --trace ${out} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the installed game exited with ${rc}")
  endif()
  file(READ ${out} text)
  set(trace "${text}" PARENT_SCOPE)
endfunction()

run_installed(start --max-seconds 6)
foreach(scene Logo Loading Game)
  if(NOT trace MATCHES "\"ev\":\"scene\",\"name\":\"${scene}\"")
    message(FATAL_ERROR "the installed game never reached the scene ${scene}")
  endif()
endforeach()
if(trace MATCHES "shapes: cannot use")
  message(FATAL_ERROR "the installed game did not load its shapes")
endif()
string(FIND "${trace}" "${SOURCE_DIR}/content" at)
if(NOT at EQUAL -1 OR trace MATCHES "\"level\":\"error\"")
  message(FATAL_ERROR "the installed game reached for the source tree or logged an error:\n${trace}")
endif()

# A broken shapes file in the prefix must be the one the game complains about: proof that it
# reads the installed content while the source tree's is still there.
file(WRITE ${PREFIX}/share/quadfit/data/shapes.json "{}")
run_installed(broken --scene Game --max-seconds 0.5)
if(NOT trace MATCHES "shapes: cannot use ${PREFIX}/share/quadfit/data/shapes.json")
  message(FATAL_ERROR "the installed game did not read the shapes from its prefix")
endif()
