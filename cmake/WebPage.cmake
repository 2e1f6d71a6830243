# The browser build's page: index.html (from platform/app/web/shell.html), index.js, index.wasm
# and index.data, which packs the content data and the UI faces at the paths the game reads them;
# beside them what makes it an app a phone can keep: the manifest, the icons and the favicon
# (drawn by the desktop's icon program, run under Node), and sw.js, the offline copy's worker,
# which names the build by the hash of its files.
set(web_dir ${PROJECT_SOURCE_DIR}/platform/app/web)
set(font_dir /usr/share/fonts/truetype/dejavu)
set_target_properties(quadfit PROPERTIES OUTPUT_NAME index SUFFIX .html
                                         RUNTIME_OUTPUT_DIRECTORY ${QUADFIT_WEB_OUTPUT})
target_link_options(quadfit PRIVATE
  "SHELL:--shell-file ${web_dir}/shell.html"
  "SHELL:--pre-js ${web_dir}/page.js"
  "SHELL:--preload-file ${PROJECT_SOURCE_DIR}/content/data@/content/data"
  "SHELL:--preload-file ${font_dir}/DejaVuSans.ttf@${font_dir}/DejaVuSans.ttf"
  "SHELL:--preload-file ${font_dir}/DejaVuSans-Bold.ttf@${font_dir}/DejaVuSans-Bold.ttf"
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1
  -sMAX_WEBGL_VERSION=2
  -sFORCE_FILESYSTEM=1
  -sEXPORTED_RUNTIME_METHODS=['FS','ccall']
  # Debian's HTML minifier call fails (and fails the link).
  -sMINIFY_HTML=0)
file(GLOB web_data CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/content/data/*)

# The icon program as a Node script (its wasm inside it, so Node need not fetch it).
add_executable(quadfit_make_icon ${PROJECT_SOURCE_DIR}/tools/MakeIcon.cpp)
target_include_directories(quadfit_make_icon PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quadfit_make_icon PRIVATE qf_gl)
target_link_options(quadfit_make_icon PRIVATE -sENVIRONMENT=node -sNODERAWFS=1 -sSINGLE_FILE=1 -sEXIT_RUNTIME=1)
find_program(QUADFIT_NODE NAMES node nodejs REQUIRED)
set(web_icons ${QUADFIT_WEB_OUTPUT}/icon-192.png ${QUADFIT_WEB_OUTPUT}/icon-512.png
              ${QUADFIT_WEB_OUTPUT}/apple-touch-icon.png ${QUADFIT_WEB_OUTPUT}/favicon.ico)
add_custom_command(OUTPUT ${web_icons}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUADFIT_WEB_OUTPUT}
  COMMAND ${QUADFIT_NODE} $<TARGET_FILE:quadfit_make_icon> ${QUADFIT_WEB_OUTPUT}/icon-192.png 192
  COMMAND ${QUADFIT_NODE} $<TARGET_FILE:quadfit_make_icon> ${QUADFIT_WEB_OUTPUT}/icon-512.png 512
  COMMAND ${QUADFIT_NODE} $<TARGET_FILE:quadfit_make_icon> ${QUADFIT_WEB_OUTPUT}/apple-touch-icon.png 180
  COMMAND ${QUADFIT_NODE} $<TARGET_FILE:quadfit_make_icon> ${QUADFIT_WEB_OUTPUT}/favicon.ico 16 32 48
  DEPENDS quadfit_make_icon
  COMMENT "Drawing the page's icons")
add_custom_target(quadfit_web_icons DEPENDS ${web_icons})
add_dependencies(quadfit quadfit_web_icons)

# Once the page is linked: the files' sizes into the page (its loading bar), the manifest beside
# it, and the worker with the build's hash and file list.
set_property(TARGET quadfit APPEND PROPERTY LINK_DEPENDS ${web_dir}/shell.html ${web_dir}/page.js
                                                       ${web_dir}/sw.js ${web_dir}/manifest.json ${web_icons}
                                                       ${web_data})
add_custom_command(TARGET quadfit POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DOUT=${QUADFIT_WEB_OUTPUT} -DWEB=${web_dir} -P ${PROJECT_SOURCE_DIR}/cmake/WebFinish.cmake
  VERBATIM)
