# Fails when the launcher's portable folders include a system header: every operating-system
# call goes through src/platform/. Run by CTest: cmake -DSOURCE=<repository> -P <this file>.
set(folders src/core src/base src/release)
# POSIX, Linux and Win32 headers (a list, not a pattern of every name: these are the ones
# that bring system calls).
set(forbidden
    "unistd\\.h" "fcntl\\.h" "sys/[a-z_/]+\\.h" "dirent\\.h" "poll\\.h" "signal\\.h" "spawn\\.h"
    "pwd\\.h" "grp\\.h" "dlfcn\\.h" "termios\\.h" "netinet/[a-z_]+\\.h" "arpa/[a-z_]+\\.h"
    "netdb\\.h" "pthread\\.h" "semaphore\\.h" "libgen\\.h" "linux/[a-z_/]+\\.h"
    "[Ww]indows\\.h" "[Ww]inbase\\.h" "[Ww]in[a-z0-9]*\\.h" "[Ww]s2[a-z0-9]*\\.h" "io\\.h"
    "direct\\.h" "process\\.h" "shlobj\\.h" "shellapi\\.h" "dpapi\\.h" "wincrypt\\.h"
    "knownfolders\\.h" "ntdef\\.h" "bcrypt\\.h" "share\\.h")
list(JOIN forbidden "|" alternatives)
set(found "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp ${SOURCE}/${folder}/*.in)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${alternatives})[>\"]")
    foreach(line ${lines})
      file(RELATIVE_PATH name ${SOURCE} ${source})
      string(APPEND found "  ${name}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "system headers outside src/platform/:\n${found}")
endif()
