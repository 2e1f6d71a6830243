# cmake -DOUT=BUILD_WEB_DIR -DWEB=platform/app/web -P WebFinish.cmake
# Finishes the linked page in OUT: writes the program's file sizes into index.html (where the
# shell says /*QUADFIT_SIZES*/null), copies the manifest, and writes sw.js with the build's hash
# (of every file it caches) and the list of those files.
set(program index.js index.wasm index.data)
set(cached index.html ${program} manifest.json icon-192.png icon-512.png apple-touch-icon.png favicon.ico)

set(sizes "")
foreach(name ${program})
  file(SIZE ${OUT}/${name} size)
  string(APPEND sizes "\"${name}\": ${size}, ")
endforeach()
string(REGEX REPLACE ", $" "" sizes "${sizes}")
file(READ ${OUT}/index.html page)
string(FIND "${page}" "/*QUADFIT_SIZES*/null" at)
if(at EQUAL -1)
  message(FATAL_ERROR "index.html has no place for the file sizes (/*QUADFIT_SIZES*/null)")
endif()
string(REPLACE "/*QUADFIT_SIZES*/null" "{${sizes}}" page "${page}")
file(WRITE ${OUT}/index.html "${page}")
configure_file(${WEB}/manifest.json ${OUT}/manifest.json COPYONLY)

set(hashes "")
set(QUADFIT_FILES "")
foreach(name ${cached})
  file(SHA256 ${OUT}/${name} hash)
  string(APPEND hashes "${name} ${hash}\n")
  string(APPEND QUADFIT_FILES "'${name}', ")
endforeach()
string(REGEX REPLACE ", $" "" QUADFIT_FILES "${QUADFIT_FILES}")
string(SHA256 build "${hashes}")
string(SUBSTRING "${build}" 0 16 QUADFIT_BUILD)
configure_file(${WEB}/sw.js ${OUT}/sw.js @ONLY)
