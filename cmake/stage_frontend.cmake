# Copies the front end into the build tree together with the npm assets it needs
# (the QR library and the Mitr font files), ready to embed.
#   cmake -DSOURCE=<repo> -DSTAGE=<dir> -P stage_frontend.cmake
file(REMOVE_RECURSE "${STAGE}")
file(COPY "${SOURCE}/frontend/" DESTINATION "${STAGE}"
     PATTERN "vendor" EXCLUDE PATTERN "fonts" EXCLUDE)

include("${CMAKE_CURRENT_LIST_DIR}/frontend_npm_files.cmake")
foreach(entry IN LISTS frontend_npm_files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 folder)
  if(NOT EXISTS "${SOURCE}/node_modules/${file}")
    message(FATAL_ERROR "npm packages missing: run scripts/install-deps.sh")
  endif()
  file(COPY "${SOURCE}/node_modules/${file}" DESTINATION "${STAGE}/${folder}")
endforeach()
