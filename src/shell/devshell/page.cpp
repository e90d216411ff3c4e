#include "shell/devshell/page.h"

#include "base/text.h"

namespace zuvo::devshell {

namespace {

// The offset just past the opening head tag ("<head>" or "<head ...>", any letter case),
// or 0 when the document has none.
size_t afterHeadTag(std::string_view html) {
  std::string lower = asciiLower(html);
  for (size_t at = lower.find("<head"); at != std::string::npos; at = lower.find("<head", at + 1)) {
    size_t next = at + 5;
    if (next >= lower.size()) break;
    char c = lower[next];
    if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/') continue;
    size_t close = lower.find('>', next);
    if (close == std::string::npos) break;
    return close + 1;
  }
  return 0;
}

}  // namespace

std::string withRuntime(std::string_view html) {
  std::string tag = "<script src=\"" + std::string(kRuntimePath) + "\"></script>";
  size_t at = afterHeadTag(html);
  std::string page;
  page.reserve(html.size() + tag.size());
  page.append(html.substr(0, at)).append(tag).append(html.substr(at));
  return page;
}

}  // namespace zuvo::devshell
