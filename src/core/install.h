#pragma once
// Installing a game from the store: download, check, unpack beside the old installation,
// swap the folders, record it.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvo {

class App;

inline constexpr size_t kErrorBodyLimit = 64 * 1024;

// Anything that takes blocks of bytes: a file, a digest, a counter.
using ByteWriter = std::function<Status(std::string_view block)>;

// A writer made of an operation on each block; it always takes the whole block and never
// fails. The install job feeds its progress counter with one.
ByteWriter writerFunc(std::function<void(std::string_view block)> operation);

// The install job itself (run on the job's background thread by App::Install).
Status install(App& app, const std::string& id);

// Puts back what a launcher stopped in the middle of an install left behind: a game whose
// final folder is missing while its ".old" folder exists gets that folder back; unfinished
// ".new" folders, stale ".old" folders and downloads in "tmp" are removed. Run once at start
// by the copy that holds the single-instance lock; a game whose busy key is held (an install
// the pages started meanwhile) is left alone.
void recoverGames(App& app);

}  // namespace zuvo
