#pragma once
// A build's upload on disk: each part written as it arrives into the upload's own folder,
// then the parts joined into the archive, checked against what the uploader said it is, and
// recorded in place of the game's build or the launcher's release.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/data/uploads.h"
#include "store/store.h"

namespace zuvo::store {

inline constexpr int64_t mostUploadParts = 2000;

// Where an upload's parts wait until it finishes or is aborted.
std::filesystem::path partsFolder(const Store& store, const std::string& uploadId);
// The upload under that key, or 404 (also for an id that is not one of ours).
Result<data::Upload> findUpload(Store& store, const std::string& key, const std::string& uploadId);
// Uploads neither finished nor aborted within two days are dropped with their parts.
Result<void> forgetAbandonedUploads(Store& store);

// Hands a part's body over in pieces to `receive`, which returns false to stop; gives false
// when the body stopped short or was stopped.
using PartReader = std::function<bool(const std::function<bool(const char*, size_t)>& receive)>;
// Writes part number `part` (1 to mostUploadParts) from `reader`, replacing one sent before;
// gives it as stored (its SHA-256 as the etag).
Result<data::UploadPart> storePart(Store& store, const data::Upload& upload, int64_t part,
                                   const PartReader& reader);

// What the finish request says the archive is.
struct ArchiveClaim {
  int64_t size = 0;
  std::string sha256;  // lower-case hex
  // The parts' etags in order; an entry that named another part number, or was no object,
  // is absent, and no stored part matches it.
  std::vector<std::optional<std::string>> etags;
};
// A launcher release's own fields (a game build has none).
struct ReleaseNote {
  std::string signature;
  std::string notes;
};
// Joins the parts into the archive, checks it against `claim` and records it in place of the
// game's build (or, with `release`, the launcher's release for the platform); the old archive
// and the parts go. Gives the time it was recorded.
Result<int64_t> finishUpload(Store& store, const data::Upload& upload, const ArchiveClaim& claim,
                             const std::optional<ReleaseNote>& release);

}  // namespace zuvo::store
