# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake against the prefix of
# scripts/windows-deps.sh): the launcher's libraries without the window, and their unit tests,
# run under Wine by CTest.
# Static archives only: pkg-config's -lz would otherwise resolve to zlib's DLL import library,
# and Zuvo.exe would need zlib1.dll beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(GTest REQUIRED)
include(GoogleTest)

# nlohmann/json is header-only: the dependencies' prefix holds a copy of the host's.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${ZUVO_WINDOWS_DEPS}/include)

# Windows 10 calls (unprivileged links, UTF-16 paths throughout).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE ZIP_STATIC)
include(cmake/narrow_path_guard.cmake)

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
# Windows' own certificate store by default (Schannel's check): the roots that antivirus and
# company TLS inspection add live only there. The Wine tests name a bundle instead
# (scripts/windows-test.sh), because Wine's Schannel lets untrusted servers through.
set(ZUVO_DEFAULT_TRUSTED_ROOTS "")
include(cmake/trusted_roots.cmake)
add_library(zuvo_core STATIC ${core_sources} ${CMAKE_BINARY_DIR}/generated/settings.cpp
                             ${trusted_roots_source})
target_include_directories(zuvo_core PUBLIC src)
# libzip's own Windows needs (its pkg-config file lists them as private).
target_link_libraries(zuvo_core PUBLIC zuvo_base zuvo_release zuvo_platform zuvo_assets Threads::Threads
                      PkgConfig::CURL PkgConfig::LIBZIP bcrypt advapi32 PkgConfig::ZLIB PkgConfig::ZSTD)

enable_testing()
# The same check as on Linux: no system header outside src/platform/.
add_test(NAME system_headers_outside_platform
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -P
                 ${CMAKE_SOURCE_DIR}/cmake/check_system_headers.cmake)

# The page bridge that each window fills in: portable, so its tests run here too.
add_library(zuvo_shell_bridge STATIC src/shell/bridge.cpp)
target_link_libraries(zuvo_shell_bridge PUBLIC zuvo_core)

# The stand-in game that the Windows tests start, install and hold running.
add_executable(test_game tests/windows/test_game.cpp)
target_link_options(test_game PRIVATE -municode)

# Test programs: portable ones shared with Linux, and the Windows-only ones.
set(windows_tests release_test:zuvo_release platform_names_test:zuvo_platform
    windows_platform_test:zuvo_core windows_games_test:zuvo_core windows_tls_test:zuvo_core
    state_test:zuvo_core jobs_test:zuvo_core bindings_test:zuvo_core
    unzip_parallel_test:zuvo_core shell_bridge_test:zuvo_shell_bridge
    platform_messages_test:zuvo_platform base_log_test:zuvo_base
    platform_proxy_test:zuvo_platform local_data_test:zuvo_core chunk_index_test:zuvo_core
    base_chunker_test:zuvo_base)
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

# Archives from the tools game makers use, made on this host by tests/archives/make.sh before
# the tests run, for the Windows launcher to check and unpack: the Linux table, on Windows.
add_executable(archives_test tests/unit/archives_test.cpp)
target_include_directories(archives_test PRIVATE tests tests/unit)
target_link_libraries(archives_test PRIVATE zuvo_core GTest::gtest GTest::gtest_main ws2_32)
target_compile_definitions(archives_test
                           PRIVATE ZUVO_TEST_ARCHIVES="Z:${CMAKE_BINARY_DIR}/tool-archives")
add_test(NAME tool_archives_made COMMAND ${CMAKE_SOURCE_DIR}/tests/archives/make.sh
                                         ${CMAKE_BINARY_DIR}/tool-archives)
set_tests_properties(tool_archives_made PROPERTIES FIXTURES_SETUP tool_archives)
gtest_discover_tests(archives_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES FIXTURES_REQUIRED tool_archives)

# --- Zuvo.exe: the launcher with its web-view window, when the web-view SDK is given
# (scripts/webview2-sdk.sh prints its folder). ---
set(ZUVO_WEBVIEW2_SDK "" CACHE PATH "The web-view SDK prepared by scripts/webview2-sdk.sh")
if(NOT ZUVO_WEBVIEW2_SDK)
  message(STATUS "Zuvo.exe: skipped (no web-view SDK; scripts/webview2-sdk.sh fetches it)")
  return()
endif()
enable_language(RC)
add_subdirectory(src/assets)

# The page runtimes, compiled in as text: the shared one, and the GTK window's, which the web
# view runs too (its message channel is provided under the same name).
set(runtime_sources)
foreach(pair runtime_shared=shared gtk/runtime=gtk)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 namespace)
  set(namespace zuvo::${namespace})
  string(REPLACE "/" "_" generated ${name})
  set(output ${CMAKE_BINARY_DIR}/generated/${generated}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/src/shell/${name}.js
            -DOUTPUT=${output} -DHEADER=shell/${name}.h -DNAMESPACE=${namespace}
            -DFUNCTION=runtimeScript -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/${name}.js ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${name}.js")
  list(APPEND runtime_sources ${output})
endforeach()
add_library(zuvo_runtime_shared STATIC ${runtime_sources})
target_include_directories(zuvo_runtime_shared PUBLIC src)

# The SDK's static loader, made linkable by scripts/webview2-sdk.sh, and the MSVC runtime
# pieces it calls.
add_library(webview2_loader STATIC IMPORTED)
set_target_properties(webview2_loader PROPERTIES
  IMPORTED_LOCATION ${ZUVO_WEBVIEW2_SDK}/lib/libwebview2loader.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZUVO_WEBVIEW2_SDK}/include
  INTERFACE_LINK_LIBRARIES "ole32;oleaut32;shlwapi;version;advapi32")
file(GLOB webview_sources CONFIGURE_DEPENDS src/shell/webview2/*.cpp)
# Linked as an object, not from an archive: only the loader, which comes later on the line,
# asks for its symbols.
list(REMOVE_ITEM webview_sources ${CMAKE_SOURCE_DIR}/src/shell/webview2/msvc_compat.cpp)
add_library(zuvo_shell_webview STATIC ${webview_sources})
target_link_libraries(zuvo_shell_webview PUBLIC zuvo_core zuvo_assets zuvo_runtime_shared
                      zuvo_shell_bridge webview2_loader user32 shell32 comdlg32)

# The icon: the brand mark at the sizes Windows shows.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(PYTHON3 python3 REQUIRED)
set(icon ${CMAKE_BINARY_DIR}/icons/zuvo.ico)
set(icon_pngs)
foreach(px 16 24 32 48 64 256)
  list(APPEND icon_pngs ${CMAKE_BINARY_DIR}/icons/zuvo-${px}.png)
endforeach()
add_custom_command(
  OUTPUT ${icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
  COMMAND ${CMAKE_COMMAND} -DRSVG=${RSVG_CONVERT} -DSVG=${CMAKE_SOURCE_DIR}/assets/zuvo.svg
          -DDIR=${CMAKE_BINARY_DIR}/icons -P ${CMAKE_SOURCE_DIR}/cmake/render_icons.cmake
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/make_ico.py ${icon} ${icon_pngs}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/zuvo.svg ${CMAKE_SOURCE_DIR}/tools/make_ico.py
          ${CMAKE_SOURCE_DIR}/cmake/render_icons.cmake
  COMMENT "Making zuvo.ico")

# The version resource takes four numbers: the version text's first three, then 0.
string(REGEX MATCHALL "[0-9]+" version_parts "${version}")
list(APPEND version_parts 0 0 0)
list(SUBLIST version_parts 0 3 version_parts)
set(version_numbers)
foreach(part ${version_parts})
  if(part GREATER 65535)
    set(part 65535)
  endif()
  list(APPEND version_numbers ${part})
endforeach()
list(APPEND version_numbers 0)
list(JOIN version_numbers "," version_numbers)
configure_file(src/app/windows/zuvo.rc.in ${CMAKE_BINARY_DIR}/generated/zuvo.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/zuvo.rc PROPERTIES
  OBJECT_DEPENDS "${icon};${CMAKE_SOURCE_DIR}/src/app/windows/zuvo.manifest")

# The start every system's launcher program shares (src/app/launcher.h).
add_library(zuvo_launcher STATIC src/app/launcher.cpp)
target_link_libraries(zuvo_launcher PUBLIC zuvo_core zuvo_assets)
# DLLs that are not among Windows' KnownDLLs are loaded late (delay-load), after the program
# has limited DLL lookup to System32: a DLL of that name planted beside Zuvo.exe (in a
# Downloads folder, say) is never loaded.
find_program(MINGW_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
find_program(MINGW_NM x86_64-w64-mingw32-nm REQUIRED)
set(delay_loaded)
foreach(dll crypt32 bcrypt winhttp)
  find_library(${dll}_import_library ${dll} REQUIRED)
  set(delay_library ${CMAKE_BINARY_DIR}/delay/lib${dll}_delay.a)
  add_custom_command(
    OUTPUT ${delay_library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delay
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/delay_import.sh ${MINGW_DLLTOOL} ${MINGW_NM}
            ${${dll}_import_library} ${dll}.dll ${delay_library}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/delay_import.sh
    COMMENT "Delay-load library for ${dll}.dll")
  list(APPEND delay_loaded ${delay_library})
endforeach()
add_custom_target(delay_libraries DEPENDS ${delay_loaded})
# Windows 7's subsystem version (6.0 and up): the loader applies the newer defaults.
set(windows_program_options -municode -Wl,--major-subsystem-version,6,--minor-subsystem-version,0
    -Wl,--major-os-version,6,--minor-os-version,0)

add_executable(Zuvo WIN32 src/app/windows_main.cpp src/shell/webview2/msvc_compat.cpp
                          ${CMAKE_BINARY_DIR}/generated/zuvo.rc)
add_dependencies(Zuvo delay_libraries)
# Taken whole and first: every entry is defined before any library asks for it, so the
# ordinary import libraries that curl and the platform name are never searched for them.
set(delay_link -Wl,--whole-archive ${delay_loaded} -Wl,--no-whole-archive)
target_link_libraries(Zuvo PRIVATE ${delay_link} zuvo_launcher zuvo_shell_webview)
# A release program carries no symbols (the debug build keeps them).
target_link_options(Zuvo PRIVATE ${windows_program_options} $<$<CONFIG:Release,MinSizeRel>:-s>)

# The window's page addresses (portable code, no runtime needed).
add_executable(webview_address_test tests/unit/windows_webview_address_test.cpp src/shell/webview2/address.cpp)
target_include_directories(webview_address_test PRIVATE src)
target_link_libraries(webview_address_test PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(webview_address_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
# The MSVC runtime pieces that Zuvo.exe links for the web-view loader.
add_executable(msvc_compat_test tests/unit/windows_msvc_compat_test.cpp
                                src/shell/webview2/msvc_compat.cpp)
target_link_libraries(msvc_compat_test PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(msvc_compat_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
# The window's own code with stand-ins for the web view and the file dialog.
add_executable(webview_shell_test tests/unit/windows_webview_shell_test.cpp)
target_include_directories(webview_shell_test PRIVATE src)
target_link_libraries(webview_shell_test PRIVATE zuvo_shell_webview GTest::gtest GTest::gtest_main)
gtest_discover_tests(webview_shell_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The program file: a 64-bit GUI program importing only Windows' own DLLs, with its version
# resource and build tag; and its start under Wine, where WebView2 is missing.
add_test(NAME zuvo_exe_file
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/exe_file_test.sh $<TARGET_FILE:Zuvo> ${version})
add_test(NAME zuvo_exe_start_without_runtime
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/exe_start_test.sh $<TARGET_FILE:Zuvo>)

# `Zuvo.exe publish` against a local zuvo-store (from the Linux build, build/ unless
# ZUVO_STORE_PROGRAM names one), its release checked with openssl's Ed25519. Skipped without
# that store, or when the release key's private half is not beside this build.
# Both Zuvo.exe tests use the prefix's one data folder, %AppData%\Zuvo.
add_test(NAME zuvo_exe_publish
         COMMAND node ${CMAKE_SOURCE_DIR}/tests/windows/exe_publish_test.mjs $<TARGET_FILE:Zuvo>
                 ${version} ${releaseKeyText} ${CMAKE_BINARY_DIR}/release-dev-key.txt
                 ${CMAKE_SOURCE_DIR}/build/zuvo-store)
set_tests_properties(zuvo_exe_publish PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)

# The self-update end to end: two releases the test publishes, launchers that differ from
# Zuvo.exe only in their settings object (which takes the place of the core library's, so
# the linker leaves that one out): Zuvo-next.exe is the next version; Zuvo-mislabelled.exe
# carries the build tag of the version after that but runs as the next one.
set(next_version "${version}.1")
set(mislabelled_version "${version}.2")
set(variant_settings_next ${CMAKE_BINARY_DIR}/generated/settings-next.cpp)
set(variant_settings_mislabelled ${CMAKE_BINARY_DIR}/generated/settings-mislabelled.cpp)
file(READ src/core/settings.cpp.in settings_template)
string(REPLACE "@version@" "${next_version}" next_settings "${settings_template}")
file(CONFIGURE OUTPUT ${variant_settings_next} CONTENT "${next_settings}" @ONLY)
string(REPLACE "ZUVOVER:@version@:END" "ZUVOVER:${mislabelled_version}:END" mislabelled_settings
               "${settings_template}")
string(REPLACE "@version@" "${next_version}" mislabelled_settings "${mislabelled_settings}")
file(CONFIGURE OUTPUT ${variant_settings_mislabelled} CONTENT "${mislabelled_settings}" @ONLY)
foreach(variant next mislabelled)
  add_executable(Zuvo-${variant} WIN32 src/app/windows_main.cpp src/shell/webview2/msvc_compat.cpp
                                       ${CMAKE_BINARY_DIR}/generated/zuvo.rc
                                       ${variant_settings_${variant}})
  add_dependencies(Zuvo-${variant} delay_libraries)
  target_link_libraries(Zuvo-${variant} PRIVATE ${delay_link} zuvo_launcher zuvo_shell_webview)
  target_link_options(Zuvo-${variant} PRIVATE ${windows_program_options})
endforeach()
# The launcher's start-up and bound methods with a stand-in for the window.
add_executable(launcher_stand_in tests/windows/launcher_stand_in.cpp)
target_link_libraries(launcher_stand_in PRIVATE zuvo_core)
target_link_options(launcher_stand_in PRIVATE -municode)
add_test(NAME zuvo_exe_update
         COMMAND node ${CMAKE_SOURCE_DIR}/tests/windows/exe_update_test.mjs $<TARGET_FILE:Zuvo>
                 $<TARGET_FILE:Zuvo-next> $<TARGET_FILE:Zuvo-mislabelled>
                 $<TARGET_FILE:launcher_stand_in> ${version}
                 ${CMAKE_BINARY_DIR}/release-dev-key.txt ${CMAKE_SOURCE_DIR}/build/zuvo-store)
set_tests_properties(zuvo_exe_update PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
# Zuvo-Setup.exe around Zuvo.exe and then Zuvo-next.exe, in a Wine prefix of its own: install,
# install over, quiet uninstall. Skipped without makensis.
add_test(NAME zuvo_installer
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/installer_test.sh $<TARGET_FILE:Zuvo>
                 $<TARGET_FILE:Zuvo-next> ${version} ${next_version} ${icon}
                 ${CMAKE_BINARY_DIR}/installer-test)
set_tests_properties(zuvo_installer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# The same with the three programs signed (Authenticode), as a release build signs them.
add_test(NAME zuvo_exe_update_signed
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/signed_update_test.sh
                 ${CMAKE_BINARY_DIR}/signed-update-test $<TARGET_FILE:Zuvo> $<TARGET_FILE:Zuvo-next>
                 $<TARGET_FILE:Zuvo-mislabelled> $<TARGET_FILE:launcher_stand_in> ${version}
                 ${CMAKE_BINARY_DIR}/release-dev-key.txt ${CMAKE_SOURCE_DIR}/build/zuvo-store)
set_tests_properties(zuvo_exe_update_signed PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# Zuvo.exe, its uninstaller and Zuvo-Setup.exe signed with a certificate the test makes.
add_test(NAME zuvo_signing
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/signing_test.sh $<TARGET_FILE:Zuvo> ${version}
                 ${icon} ${CMAKE_BINARY_DIR}/signing-test)
set_tests_properties(zuvo_signing PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
set_tests_properties(zuvo_exe_publish zuvo_exe_start_without_runtime zuvo_exe_update
                     zuvo_exe_update_signed PROPERTIES
                     RESOURCE_LOCK zuvo_appdata)
