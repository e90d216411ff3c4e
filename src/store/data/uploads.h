#pragma once
// Build uploads in progress and their parts. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/data/database.h"

namespace zuvo::store::data {

struct Upload {
  std::string uploadId, key, gameId, platform, version, entry;
  bool isSigned = false;
};

struct UploadPart {
  int64_t part = 0;
  std::string etag;
  int64_t size = 0;
};

class UploadRepository {
 public:
  explicit UploadRepository(Database& database) : database_(database) {}

  Result<std::optional<Upload>> find(const std::string& uploadId);
  Result<bool> exists(const std::string& uploadId);
  Result<void> add(const Upload& upload, int64_t userId, int64_t now);
  // Records a part (again) unless the upload is gone meanwhile, in one transaction; false
  // when it is gone.
  Result<bool> putPart(const std::string& uploadId, const UploadPart& part);
  // In part order.
  Result<std::vector<UploadPart>> parts(const std::string& uploadId);
  // Forgets the upload and its parts; runs inside the caller's transaction.
  Result<void> remove(const std::string& uploadId);
  // Ids of the uploads started before the moment.
  Result<std::vector<std::string>> startedBefore(int64_t moment);
  Result<std::vector<std::string>> ids();

 private:
  Database& database_;
};

}  // namespace zuvo::store::data
