// Placeholder until the window lands.
#include "shell/gtk_window.h"

namespace zuvo {
Status runWindow(App&, const Registry&, const std::vector<std::string>&) {
  return fail("no window yet");
}
}  // namespace zuvo
