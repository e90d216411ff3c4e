#pragma once
// The catalogue: games, their current builds and the pictures they show. Safe from any
// thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/data/database.h"

namespace zuvo::store::data {

struct Build {
  std::string version;
  int64_t size = 0;
  std::string sha256;
  std::string entry;
  std::string file;  // name inside the builds folder
  int64_t uploadedAt = 0;
  int64_t unpackedSize = 0;  // 0: not measured yet
};

struct Game {
  std::string id;
  std::string title;
  std::string kind = "game";  // "game" or "app"
  std::string tagline;
  std::string description;
  std::string coverId;  // empty when there is none
  std::vector<std::string> shots;
  std::optional<double> price;  // 0 = free; none = not on sale
  bool published = false;
  int64_t sort = 0;
  int64_t createdAt = 0;
  std::map<std::string, Build> builds;  // by platform

  bool free() const { return price && *price == 0; }
  bool onSale() const { return price.has_value(); }
};

enum class Visibility { publishedOnly, all };

class CatalogueRepository {
 public:
  explicit CatalogueRepository(Database& database) : database_(database) {}

  // In shop order: `sort`, then title, then id; each with its builds.
  Result<std::vector<Game>> games(Visibility visibility);
  Result<std::optional<Game>> find(const std::string& id);
  Result<int64_t> countGames();
  // Changes with every write below that the shop's list can show (games, builds); never
  // goes back.
  Result<int64_t> version();
  Result<bool> anyGame();

  // Adds the game unless its id is taken, in one transaction; false when it is.
  Result<bool> insertUnlessTaken(const Game& game);
  // These run inside the caller's transaction.
  Result<void> insert(const Game& game);
  Result<void> update(const Game& game);
  // Removes the game and its builds.
  Result<void> remove(const std::string& id);
  // Makes the build its game's current one for the platform; gives the archive file of the
  // build it replaced.
  Result<std::optional<std::string>> replaceBuild(const std::string& gameId,
                                                  const std::string& platform, const Build& build);

  // Records the unpacked size measured for a build that had none (the file names it).
  Result<void> setUnpackedSize(const std::string& file, int64_t size);
  Result<void> addPicture(const std::string& id, const std::string& mime, int64_t size,
                          int64_t now);
  // The picture's type, or nothing when there is no such picture.
  Result<std::optional<std::string>> pictureMime(const std::string& id);

  // Names of files that rows hold, for the start's sweep of leftovers.
  Result<std::vector<std::string>> buildFiles();
  Result<std::vector<std::string>> pictureIds();

 private:
  // Inside the write's own transaction, so no reader sees the new version before the change.
  Result<void> bumpVersion();
  Result<std::map<std::string, std::map<std::string, Build>>> builds(
      const std::optional<std::string>& gameId);

  Database& database_;
};

}  // namespace zuvo::store::data
