#pragma once
// Where the window opens: where it was when it last closed, while that is still on a screen;
// else the size it asks for, cut to the monitor's work area (never under the taskbar) and
// centred there.

#include <windows.h>

#include <filesystem>
#include <optional>

namespace zuvo::webview {

struct Placement {
  RECT bounds{};  // the restored window's, in screen pixels
  bool maximised = false;
};

// The window rectangle (frame included) for `wanted` in `workArea`.
RECT fitToWorkArea(SIZE wanted, const RECT& workArea);

// The placement kept in `file` (the data folder's "window.json"); nothing when there is none,
// it can't be read, or it lies on no monitor now.
std::optional<Placement> readPlacement(const std::filesystem::path& file);
// Keeps the window's placement for the next start; failures only cost that.
void savePlacement(const std::filesystem::path& file, HWND window);

}  // namespace zuvo::webview
