# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake against the prefix of
# scripts/windows-deps.sh): the launcher's libraries without the window, and their unit tests,
# run under Wine by CTest.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(GTest REQUIRED)
include(GoogleTest)

# nlohmann/json is header-only: the dependencies' prefix holds a copy of the host's.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${ZUVO_WINDOWS_DEPS}/include)

# Windows 10 calls (unprivileged links, UTF-16 paths throughout).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE ZIP_STATIC)

set(serverURL "http://127.0.0.1:8787" CACHE STRING "The store server's default base URL")
set(version "1.2.3" CACHE STRING "The launcher's version text")
set(platform "win" CACHE STRING "The platform name the launcher reports")
include(cmake/release_key.cmake)

add_subdirectory(src/platform/system)
add_subdirectory(src/base)
add_subdirectory(src/release)
add_subdirectory(src/platform)

configure_file(src/core/settings.cpp.in ${CMAKE_BINARY_DIR}/generated/settings.cpp @ONLY)
file(GLOB_RECURSE core_sources CONFIGURE_DEPENDS src/core/*.cpp)
set(ZUVO_DEFAULT_TRUSTED_ROOTS /etc/ssl/certs/ca-certificates.crt)
include(cmake/trusted_roots.cmake)
add_library(zuvo_core STATIC ${core_sources} ${CMAKE_BINARY_DIR}/generated/settings.cpp
                             ${trusted_roots_source})
target_include_directories(zuvo_core PUBLIC src)
# libzip's own Windows needs (its pkg-config file lists them as private).
target_link_libraries(zuvo_core PUBLIC zuvo_base zuvo_release zuvo_platform Threads::Threads
                      PkgConfig::CURL PkgConfig::LIBZIP bcrypt advapi32 PkgConfig::ZLIB)

enable_testing()
# The same check as on Linux: no system header outside src/platform/.
add_test(NAME system_headers_outside_platform
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -P
                 ${CMAKE_SOURCE_DIR}/cmake/check_system_headers.cmake)

# The stand-in game that the Windows tests start, install and hold running.
add_executable(test_game tests/windows/test_game.cpp)
target_link_options(test_game PRIVATE -municode)

# Test programs: portable ones shared with Linux, and the Windows-only ones.
set(windows_tests release_test:zuvo_release platform_names_test:zuvo_platform
    windows_platform_test:zuvo_core windows_games_test:zuvo_core windows_tls_test:zuvo_core
    state_test:zuvo_core jobs_test:zuvo_core bindings_test:zuvo_core)
foreach(pair ${windows_tests})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 library)
  add_executable(${name} tests/unit/${name}.cpp)
  target_include_directories(${name} PRIVATE tests tests/unit)
  target_link_libraries(${name} PRIVATE ${library} GTest::gtest GTest::gtest_main ws2_32)
  add_dependencies(${name} test_game)
  # Wine starts slowly: the cases are listed once, after the build, not per configure.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endforeach()
