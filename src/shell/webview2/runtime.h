#pragma once
// Whether the WebView2 runtime is installed, and telling the person when it is not.

#include <optional>
#include <string>

namespace zuvo::webview {

// The installed runtime's version, or nothing when no runtime is found.
std::optional<std::string> runtimeVersion();
// A message box (in Thai) naming what to install and where. Shows nothing when the
// environment variable ZUVO_NO_MESSAGE_BOX is set: the tests that start Zuvo.exe under Wine
// set it, so that no box waits for a click.
void tellRuntimeMissing();

}  // namespace zuvo::webview
