# The release public key built into the launcher (standard Base64 of 32 bytes, 44 characters).
# Left empty, each build folder gets a development pair once: its private seed stays in
# release-dev-key.txt beside the build (never committed), for the tests and the run command.
set(releasePublicKey "" CACHE STRING "The store owner's Ed25519 release public key (Base64); empty makes a development pair")
set(releaseKeyText "${releasePublicKey}")
if(releaseKeyText STREQUAL "")
  execute_process(
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/release-key.sh ${CMAKE_BINARY_DIR}/release-dev-key.txt
    OUTPUT_VARIABLE releaseKeyText OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE releaseKeyResult)
  if(NOT releaseKeyResult EQUAL 0)
    message(FATAL_ERROR "could not make the development release key (is the openssl program installed?)")
  endif()
endif()
string(LENGTH "${releaseKeyText}" releaseKeyLength)
if(NOT releaseKeyLength EQUAL 44 OR NOT releaseKeyText MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "releasePublicKey must be 44 characters of standard Base64 (32 bytes)")
endif()
