#pragma once
// The symbolic links an extraction has made, and whether each one resolves inside the
// destination the way the system will resolve it: through the links made before and after
// it, not by its own text alone ("s -> ." then "l -> s/.." names the folder above).
//
// Threads: one extraction uses one ArchiveLinks.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo {

class ArchiveLinks {
 public:
  // Records a link at `where` (its parts below the destination) holding the relative
  // `target`. False when that link, or an earlier one whose way passes where it stands, then
  // resolves outside the destination or loops; nothing is recorded then.
  bool add(const std::vector<std::string>& where, std::string_view target);

 private:
  // Walks `target` from the folder `at` (parts below the destination), substituting each
  // recorded link met on the way. False when the walk leaves the destination or meets more
  // links than the system follows. Every path the walk stands on is added to `visited`.
  bool resolve(std::vector<std::string>& at, std::string_view target, int& budget,
               std::set<std::string>& visited) const;
  bool staysInside(const std::string& link, std::set<std::string>& visited) const;

  struct Link {
    std::vector<std::string> folder;
    std::string target;
  };
  std::map<std::string, Link> links_;  // by the link's path, "/" between parts
  // For each path that some link's resolution passed: the links that passed it, to be judged
  // again when a link appears there.
  std::map<std::string, std::set<std::string>> passedBy_;
};

}  // namespace zuvo
