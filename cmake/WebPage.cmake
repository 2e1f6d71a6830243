# The browser build's page: index.html (from platform/app/web/shell.html), index.js, index.wasm
# and index.data, which packs the content data and the UI faces at the paths the game reads them.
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
  -sEXPORTED_RUNTIME_METHODS=['FS','IDBFS','ccall']
  # Debian's HTML minifier call fails (and fails the link).
  -sMINIFY_HTML=0)
set_property(TARGET quadfit APPEND PROPERTY LINK_DEPENDS ${web_dir}/shell.html ${web_dir}/page.js)
file(GLOB web_data CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/content/data/*)
set_property(TARGET quadfit APPEND PROPERTY LINK_DEPENDS ${web_data})
