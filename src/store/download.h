#pragma once
// Streams a file from disk as the answer, in blocks, with its length announced; the file is
// never held in memory. With --accel-redirect the answer names the file for nginx to send
// instead.

#include <filesystem>
#include <string>

#include "store/exchange.h"

namespace zuvo::store {

Result<void> streamFile(Exchange& exchange, const std::filesystem::path& path,
                        const std::string& downloadName,
                        const std::string& contentType = "application/zip");

}  // namespace zuvo::store
