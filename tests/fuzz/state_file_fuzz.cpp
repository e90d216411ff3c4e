// libFuzzer target: "launcher.json" as it may be found on disk.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "core/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The folder is made once per process by this static lambda, so HOME already points into it
  // before the first StateFile is built, and every later input reuses it.
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-fuzz-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("HOME", made.c_str(), 1);  // the protection key stays in here
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_DATA_HOME");
    return made;
  }();
  std::filesystem::path file = folder / "launcher.json";
  (void)zuvo::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size), 0600);
  zuvo::StateFile state(file);
  (void)state.token();
  (void)state.installed();
  return 0;
}
