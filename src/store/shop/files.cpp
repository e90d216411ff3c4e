/*
 * Turns the shared zuvo file helpers into store results, each passed through orServerFault.
 * writeFileDurably writes a synced temporary with a random name, renames it durably over the
 * target, and unlinks the temporary if either step fails.
 */
#include "store/shop/files.h"

#include <system_error>

#include <unistd.h>

#include "base/log.h"
#include "store/shop/crypto.h"

namespace zuvo::store {

namespace fs = std::filesystem;

Result<UniqueFd> openForReading(const fs::path& path) {
  return orServerFault(zuvo::openForReading(path));
}

Result<UniqueFd> createFile(const fs::path& path) {
  return orServerFault(zuvo::createFile(path, 0644));
}

Result<void> writeAll(const UniqueFd& file, std::string_view bytes) {
  return orServerFault(zuvo::writeAll(file.get(), bytes));
}

Result<void> syncFile(const UniqueFd& file) {
  return orServerFault(zuvo::syncFile(file.get()));
}

Result<void> renameDurably(const fs::path& from, const fs::path& to) {
  return orServerFault(zuvo::renameDurably(from, to));
}

Result<void> writeFileDurably(const fs::path& target, std::string_view bytes) {
  // A name of its own, so two requests writing one target at once never share a temporary.
  fs::path temporary = target;
  temporary += ".tmp-" + randomHex(6);
  auto written = zuvo::writeFile(temporary, bytes, 0644, Sync::yes);
  if (written) written = zuvo::renameDurably(temporary, target);
  // If the rename succeeded, the temporary no longer exists; only a failed write or rename reaches
  // the unlink.
  if (!written) ::unlink(temporary.c_str());
  return orServerFault(std::move(written));
}

Result<void> makeFolder(const fs::path& folder) {
  std::error_code error;
  // An existing folder is no error for create_directories, so repeated calls succeed.
  fs::create_directories(folder, error);
  if (error) return serverFault("make folder " + folder.string() + ": " + error.message());
  return {};
}

void removeQuietly(const fs::path& path) {
  std::error_code error;
  // A missing path removes nothing and sets no error, so only real failures are logged.
  fs::remove_all(path, error);
  if (error) logLine("remove " + path.string() + ": " + error.message());
}

}  // namespace zuvo::store
