#pragma once
// JSON text passed through unchanged; crosses the bridge as the value it encodes.

#include <string>

namespace zuvo {

struct RawJson {
  std::string text;
};

}  // namespace zuvo
