#pragma once
// A build's chunk index: every file of its archive split into content-defined chunks
// (base/chunker.h) that the chunk folder stores once, and for each file its path, mode or link
// target, size, SHA-256 and chunks in order. A launcher that has an older version of the game
// fetches only the chunks it lacks. Made when a build's upload finishes, before the build's
// row, or the first time an older build's index is asked for.
//
// The index as JSON, "format" 1:
//   {"format": 1, "archive": {"size": n, "sha256": hex},
//    "files": [{"path": "bin/game", "mode": 493, "size": n, "sha256": hex,
//               "chunks": [[name, size, packed size], ...]},
//              {"path": "lib/a.so", "link": "a.so.1"}, {"path": "saves", "folder": true}]}
// Paths are the installed names ("/" between parts, none at the end); "mode" is the low nine
// permission bits, 0 when the archive's maker recorded none.
//
// Threads: any; indexing one build twice at once writes the same file twice.

#include <filesystem>
#include <set>
#include <string>

#include "base/error.h"
#include "store/store.h"

namespace zuvo::store {

inline constexpr int kIndexFormat = 1;

// "indexes/<archive file name>.json".
std::filesystem::path indexPath(const Store& store, const std::string& buildFile);

// Indexes the archive `buildFile` in the builds folder, whose SHA-256 is `archiveSha256`:
// stores its chunks (synced before the index is written) and writes the index durably.
Result<void> indexBuild(const Store& store, const std::string& buildFile,
                        const std::string& archiveSha256);

// Removes a build's archive and its index (its chunks go at the next start's sweep, when no
// other build names them).
void removeBuildFiles(const Store& store, const std::string& buildFile);

// Adds the chunk names that the index file names to `named`.
Result<void> addChunksNamed(const std::filesystem::path& index, std::set<std::string>& named);

}  // namespace zuvo::store
