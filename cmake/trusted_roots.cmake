# The roots the launcher's HTTP client trusts, compiled in (core/store_client/trusted_roots.h).
# Empty (the default): the system's own. Named, curl checks the chain itself against exactly
# these roots: the Wine tests name Debian's Mozilla bundle, since Wine's Schannel lets an
# untrusted server through; a store with its own certificate authority may name that
# authority's certificate here.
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
