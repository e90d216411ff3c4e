# The roots the launcher's HTTP client trusts, compiled in (core/store_client/trusted_roots.h).
# Empty: the system's own. The Windows build names Debian's Mozilla bundle by default: curl
# then checks the chain itself against exactly these roots, which refuses an untrusted server
# on Windows and under Wine alike (Schannel's own check does not there). A store with its own
# certificate authority names that authority's certificate here.
set(trustedRoots "${ZUVO_DEFAULT_TRUSTED_ROOTS}" CACHE FILEPATH
    "PEM file of the only roots the launcher trusts; empty: the system's own")
set(trusted_roots_input ${CMAKE_BINARY_DIR}/generated/no-roots.pem)
if(trustedRoots)
  set(trusted_roots_input ${trustedRoots})
else()
  file(WRITE ${trusted_roots_input} "")
endif()
set(trusted_roots_source ${CMAKE_BINARY_DIR}/generated/trusted_roots.cpp)
add_custom_command(
  OUTPUT ${trusted_roots_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${trusted_roots_input} -DOUTPUT=${trusted_roots_source}
          -DHEADER=core/store_client/trusted_roots.h -DNAMESPACE=zuvo -DFUNCTION=trustedRoots
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${trusted_roots_input} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the trusted roots")
