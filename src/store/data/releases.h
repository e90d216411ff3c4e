#pragma once
// The releases table: the launcher's current release per platform. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/data/database.h"

namespace zuvo::store::data {

struct Release {
  std::string platform, version, notes, sha256, signature, entry, file;
  int64_t size = 0;
  int64_t uploadedAt = 0;
};

class ReleaseRepository {
 public:
  explicit ReleaseRepository(Database& database) : database_(database) {}

  // The current release of each platform, by platform.
  Result<std::vector<Release>> all();
  Result<std::optional<Release>> find(const std::string& platform, const std::string& version);
  // Makes the release its platform's current one; gives the archive file of the release it
  // replaced. Runs inside the caller's transaction.
  Result<std::optional<std::string>> replace(const Release& release);

 private:
  Database& database_;
};

}  // namespace zuvo::store::data
