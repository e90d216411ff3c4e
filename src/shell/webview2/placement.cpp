/*
 * Computes the window's opening rectangle and keeps its last placement in a JSON file between
 * runs. readPlacement rejects kept values that are absent, out of reach, under 100 pixels a side
 * or on no monitor now; savePlacement writes the restored rectangle in screen coordinates with the
 * maximised flag, which readPlacement reads back on the next start.
 */
#include "shell/webview2/placement.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json_members.h"

namespace zuvo::webview {

// Each side is cut to the work area, then the slack is split evenly: in a 1000-wide area starting
// at 0, a wanted width of 1200 gives left 0, and a width of 800 gives left 100 and right 900.
RECT fitToWorkArea(SIZE wanted, const RECT& workArea) {
  LONG width = std::min(wanted.cx, workArea.right - workArea.left);
  LONG height = std::min(wanted.cy, workArea.bottom - workArea.top);
  LONG left = workArea.left + (workArea.right - workArea.left - width) / 2;
  LONG top = workArea.top + (workArea.bottom - workArea.top - height) / 2;
  return {left, top, left + width, top + height};
}

std::optional<Placement> readPlacement(const std::filesystem::path& file) {
  auto text = readFile(file);
  if (!text) return std::nullopt;
  nlohmann::json kept = parseOutsideJson(*text);
  auto number = [&](const char* key) { return integerMember(kept, key); };
  auto left = number("left"), top = number("top"), right = number("right"),
       bottom = number("bottom");
  constexpr int64_t kFar = 1 << 20;  // beyond any screen: not a place that was kept
  auto inReach = [&](std::optional<int64_t> value) {
    return value && *value > -kFar && *value < kFar;
  };
  // Right must exceed left by at least 100, and bottom must exceed top by at least 100; a reversed
  // rectangle fails this as well.
  if (!inReach(left) || !inReach(top) || !inReach(right) || !inReach(bottom) ||
      *right - *left < 100 || *bottom - *top < 100) {
    return std::nullopt;
  }
  Placement placement;
  placement.bounds = {static_cast<LONG>(*left), static_cast<LONG>(*top), static_cast<LONG>(*right),
                      static_cast<LONG>(*bottom)};
  placement.maximised = boolMember(kept, "maximised").value_or(false);
  // A monitor unplugged since, or a resolution made smaller: start as new.
  if (!MonitorFromRect(&placement.bounds, MONITOR_DEFAULTTONULL)) return std::nullopt;
  return placement;
}

void savePlacement(const std::filesystem::path& file, HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return;
  // rcNormalPosition is in workspace coordinates: the work area's, not the screen's.
  RECT bounds = placement.rcNormalPosition;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // The work area's offset is added only when the monitor is found; otherwise the workspace
  // coordinates are kept as they are.
  if (GetMonitorInfoW(MonitorFromRect(&bounds, MONITOR_DEFAULTTONEAREST), &monitor)) {
    LONG dx = monitor.rcWork.left - monitor.rcMonitor.left;
    LONG dy = monitor.rcWork.top - monitor.rcMonitor.top;
    OffsetRect(&bounds, dx, dy);
  }
  nlohmann::json kept{{"left", bounds.left},
                      {"top", bounds.top},
                      {"right", bounds.right},
                      {"bottom", bounds.bottom},
                      {"maximised", placement.showCmd == SW_SHOWMAXIMIZED}};
  (void)replaceFile(file, kept.dump(), 0644);
}

}  // namespace zuvo::webview
