# The browser build (emcmake, driven by scripts/web): the libraries come from the folders
# scripts/web built them into (QUADFIT_WEB_PREFIXES), not from pkg-config, and stand in for the
# same targets the native build gets from pkg-config, so each library's CMakeLists reads alike.
# What only a desktop has (EGL offscreen, fontconfig, libcurl, ALSA) is left out of this build.
set(QUADFIT_WEB_PREFIXES "" CACHE STRING "Install folders of the libraries built for the web")
set(QUADFIT_WEB_OUTPUT "${CMAKE_BINARY_DIR}/web" CACHE PATH "Where index.html and its files go")

function(quadfit_web_library target library)
  foreach(prefix ${QUADFIT_WEB_PREFIXES})
    if(EXISTS ${prefix}/lib/${library})
      add_library(${target} INTERFACE IMPORTED GLOBAL)
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include;${ARGN}"
                                                 INTERFACE_LINK_LIBRARIES ${prefix}/lib/${library})
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${library} is not in QUADFIT_WEB_PREFIXES (run scripts/web)")
endfunction()

quadfit_web_library(PkgConfig::ZLIB libz.a)
quadfit_web_library(PkgConfig::SQLITE3 libsqlite3.a)
quadfit_web_library(PkgConfig::BULLET libbullet.a)
quadfit_web_library(PkgConfig::PNG libpng.a)
set_property(TARGET PkgConfig::PNG APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::ZLIB)
foreach(prefix ${QUADFIT_WEB_PREFIXES})
  if(EXISTS ${prefix}/include/freetype2)
    quadfit_web_library(PkgConfig::FREETYPE libfreetype.a ${prefix}/include/freetype2)
    set_property(TARGET PkgConfig::FREETYPE APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::ZLIB)
  endif()
  if(EXISTS ${prefix}/include/SDL2)
    quadfit_web_library(PkgConfig::SDL2 libSDL2.a ${prefix}/include/SDL2)
  endif()
endforeach()
# WebGL2 through emscripten's own GLES 3 headers; OpenAL is emscripten's Web Audio library.
add_library(PkgConfig::EPOXY INTERFACE IMPORTED GLOBAL)
target_link_options(PkgConfig::EPOXY INTERFACE -sUSE_WEBGL2=1 -sFULL_ES3=1 -sMIN_WEBGL_VERSION=2)
add_library(PkgConfig::OPENAL INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::OPENAL INTERFACE openal)

# nlohmann::json is headers only: a copy of the host's, since /usr/include as a whole would
# shadow emscripten's C library.
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/web-include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              ${CMAKE_BINARY_DIR}/web-include)

# SDL2 is the one built above; emscripten's own SDL 1 (its default) must not be mixed in.
add_compile_options(-sUSE_SDL=0)
add_link_options(-sUSE_SDL=0)

# Emscripten's libc++ (13) has coroutines only under std::experimental; FrameTask.h takes them
# from there and the compiler is told not to warn about it.
add_compile_options(-Wno-deprecated-experimental-coroutine)
