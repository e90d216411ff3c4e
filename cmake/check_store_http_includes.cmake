# Fails when a file of the store's HTTP layer (src/store/http/) includes the store's routes,
# sign-in, shop, data or demo: the HTTP layer knows requests and answers, never the store
# that runs on it. Run by CTest and before zuvo_store_http is built:
# cmake -DSOURCE=<repository> [-DSTAMP=<file touched when clean>] -P <this file>.
set(forbidden "store/(routes|signin|shop|data|demo)/")
file(GLOB_RECURSE sources ${SOURCE}/src/store/http/*.h ${SOURCE}/src/store/http/*.cpp)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]${forbidden}")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${SOURCE} ${source})
    string(APPEND found "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "src/store/http/ includes the store above it:\n${found}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
