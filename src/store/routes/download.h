#pragma once
// Streams a file from disk as the answer, in blocks, with its length announced; the file is
// never held in memory. A single byte range is served (206, or 416 past the end); `version`
// (the file's stored SHA-256, or another name that never changes with its bytes) becomes the
// strong ETag that If-Range and If-None-Match (304) are compared with. With --accel-redirect
// the answer names the file for nginx to send instead, with the same ETag.

#include <filesystem>
#include <string>

#include "store/routes/exchange.h"

namespace zuvo::store {

Result<void> streamFile(Exchange& exchange, const std::filesystem::path& path,
                        const std::string& downloadName,
                        const std::string& contentType = "application/zip",
                        const std::string& version = "");

}  // namespace zuvo::store
