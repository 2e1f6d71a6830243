# Installs the build into a fresh prefix and runs the installed game headless from its first
# scene: it must reach "Game" and read the shapes from the prefix, not from the source tree.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P InstallRun.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(f bin/quadfit share/quadfit/data/shapes.json share/applications/quadfit.desktop
          share/icons/hicolor/256x256/apps/quadfit.png)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${PREFIX}/share/icons/hicolor/256x256/apps/quadfit.png head LIMIT 8 HEX)
if(NOT head STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "the icon is not a PNG")
endif()

# Runs the installed game with the content variable unset; sets `trace` to the trace's text.
function(run_installed name)
  set(out ${PREFIX}/${name}.jsonl)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=QUADFIT_CONTENT_DIR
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

# A broken shapes file in the prefix must be the one the game complains about: proof that it
# reads the installed content while the source tree's is still there.
file(WRITE ${PREFIX}/share/quadfit/data/shapes.json "{}")
run_installed(broken --scene Game --max-seconds 0.5)
if(NOT trace MATCHES "shapes: cannot use ${PREFIX}/share/quadfit/data/shapes.json")
  message(FATAL_ERROR "the installed game did not read the shapes from its prefix")
endif()
