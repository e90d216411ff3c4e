# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake against the prefix of
# scripts/windows-deps.sh): the launcher's portable libraries and their unit tests, run under
# Wine by CTest. More of the launcher joins as it moves behind the platform interface.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
find_package(GTest REQUIRED)
include(GoogleTest)

# nlohmann/json is header-only: the dependencies' prefix holds a copy of the host's.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${ZUVO_WINDOWS_DEPS}/include)

add_subdirectory(src/platform/system)
add_subdirectory(src/base)
add_subdirectory(src/release)

enable_testing()
foreach(name release_test)
  add_executable(${name} tests/unit/${name}.cpp)
  target_include_directories(${name} PRIVATE tests)
  target_link_libraries(${name} PRIVATE zuvo_release GTest::gtest GTest::gtest_main)
  # Wine starts slowly: the cases are listed once, after the build, not per configure.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endforeach()
