// libFuzzer target: the release manifest as the store (or anyone between) may send it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "release/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest =
      zuvo::release::parseManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  // A failure names where, never the text it read.
  if (!manifest && manifest.error().message.size() > 200) std::abort();
  if (manifest) (void)manifest->Pick("win");
  return 0;
}
