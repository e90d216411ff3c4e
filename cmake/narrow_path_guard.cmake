# On Windows, std::filesystem::path reads narrow text in the C runtime's code page, not as
# UTF-8, so a path built from a std::string holding Thai text (a user folder, a picked file)
# names another file. The launcher's text is UTF-8: paths come from text only through
# pathFromUtf8. This makes that a compile error in the Windows build: a copy of libstdc++'s
# <bits/fs_path.h>, searched before the original, in which std::string and std::string_view
# of char are no longer sources of a path ("no match for operator/ ... path and std::string"
# means: use pathFromUtf8). String literals stay allowed; they are ASCII here.
set(guardSource "${CMAKE_BINARY_DIR}/narrow-path-guard/probe.cpp")
file(WRITE "${guardSource}" "#include <filesystem>\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++23 -E -H "${guardSource}"
                OUTPUT_QUIET ERROR_VARIABLE included RESULT_VARIABLE failed)
string(REGEX MATCH "[^ \n]*/bits/fs_path\\.h" original "${included}")
if(failed OR NOT original)
  message(WARNING "narrow path guard: <bits/fs_path.h> not found; the check is off")
  return()
endif()
file(READ "${original}" header)
set(guarded "${header}")
foreach(source "basic_string<_CharT, _Traits, _Alloc>>" "basic_string_view<_CharT, _Traits>>")
  string(REPLACE "__is_path_src<${source}\n\t= __is_encoded_char<_CharT>;"
                 "__is_path_src<${source}\n\t= __is_encoded_char<_CharT> && !is_same_v<_CharT, char>;"
                 guarded "${guarded}")
endforeach()
string(REGEX MATCHALL "!is_same_v<_CharT, char>" changes "${guarded}")
list(LENGTH changes changed)
if(NOT changed EQUAL 2)
  message(WARNING "narrow path guard: ${original} is not as expected; the check is off")
  return()
endif()
# Written only when it changes: a newer header would make every file build again.
set(guardHeader "${CMAKE_BINARY_DIR}/narrow-path-guard/bits/fs_path.h")
if(EXISTS "${guardHeader}")
  file(READ "${guardHeader}" written)
endif()
if(NOT written STREQUAL guarded)
  file(WRITE "${guardHeader}" "${guarded}")
endif()
include_directories(BEFORE SYSTEM "${CMAKE_BINARY_DIR}/narrow-path-guard")
