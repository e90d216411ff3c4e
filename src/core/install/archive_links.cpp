// Judging an archive's links by where the system resolves them.

#include "core/install/archive_links.h"

namespace zuvo {

namespace {

// Links followed in one resolution before the system gives up (Linux's limit).
constexpr int kLinkBudget = 40;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

bool ArchiveLinks::resolve(std::vector<std::string>& at, std::string_view target, int& budget,
                           std::set<std::string>& visited) const {
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;  // above the destination
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    std::string here = joined(at);
    visited.insert(here);
    auto link = links_.find(here);
    if (link == links_.end()) continue;  // a folder, a file or nothing yet
    if (--budget < 0) return false;
    at.pop_back();
    if (!resolve(at, link->second.target, budget, visited)) return false;
  }
  return true;
}

bool ArchiveLinks::staysInside(const std::string& link, std::set<std::string>& visited) const {
  const Link& made = links_.at(link);
  std::vector<std::string> at = made.folder;
  int budget = kLinkBudget;
  return resolve(at, made.target, budget, visited);
}

bool ArchiveLinks::add(const std::vector<std::string>& where, std::string_view target) {
  if (where.empty() || target.starts_with('/')) return false;
  std::string key = joined(where);
  std::vector<std::string> folder(where.begin(), where.end() - 1);
  links_[key] = Link{folder, std::string(target)};

  // This link, and every earlier one whose resolution passed where it now stands.
  std::set<std::string> judged{key};
  if (auto passed = passedBy_.find(key); passed != passedBy_.end())
    judged.insert(passed->second.begin(), passed->second.end());
  std::map<std::string, std::set<std::string>> visits;
  for (const auto& link : judged) {
    if (!staysInside(link, visits[link])) {
      links_.erase(key);
      return false;
    }
  }
  for (const auto& [link, paths] : visits) {
    for (const auto& path : paths) passedBy_[path].insert(link);
  }
  return true;
}

}  // namespace zuvo
