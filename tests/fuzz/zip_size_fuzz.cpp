// libFuzzer target: the store's reading of a build's zip archive against libzip's, which the
// launcher unpacks with. Whenever libzip opens the bytes, the store must find the same number
// of entries and the same sum of their uncompressed sizes, or the launcher's room check goes
// by a size that isn't what it unpacks.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "store/shop/zip_size.h"

namespace {

struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (source == nullptr) return 0;
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return 0;
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  uint64_t unpacked = 0;
  for (zip_int64_t i = 0; i < count; i++) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // An entry libzip can't describe fails the launcher's unpacking before any room check.
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE))
      return 0;
    unpacked += stat.size;
  }
  auto store =
      zuvo::store::zipContentsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!store) {
    std::fprintf(stderr, "libzip: %lld entries, %llu bytes; store: %s\n",
                 static_cast<long long>(count), static_cast<unsigned long long>(unpacked),
                 store.error().message.c_str());
    std::abort();
  }
  if (store->files != static_cast<uint64_t>(count) || store->unpacked != unpacked) {
    std::fprintf(stderr, "libzip: %lld entries, %llu bytes; store: %llu entries, %llu bytes\n",
                 static_cast<long long>(count), static_cast<unsigned long long>(unpacked),
                 static_cast<unsigned long long>(store->files),
                 static_cast<unsigned long long>(store->unpacked));
    std::abort();
  }
  return 0;
}
