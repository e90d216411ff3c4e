#pragma once
// The release manifest at /update/latest.json: the newest launcher release, one file entry
// per platform ("mac", "win"). Plain records, no disk or network; safe from any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvo::release {

struct File {
  std::string version;  // this platform's version when it differs from the manifest's
  std::string notes;
  std::string url;  // path on the store server, starting with "/"
  int64_t size = 0;
  std::string sha256;  // hex, either letter case
  std::string sig;     // Ed25519 signature, standard Base64 with padding
};

// What a platform is offered: empty version and no file when the manifest has no entry for it.
struct Picked {
  std::string version;
  std::string notes;
  std::optional<File> file;
};

struct Manifest {
  std::string version;
  std::string notes;
  std::optional<File> mac;
  std::optional<File> win;

  // The entry for "mac" or "win"; null for any other name or when the entry is absent.
  const File* For(std::string_view platform) const;
  Picked Pick(std::string_view platform) const;
};

// The records as JSON, members in the order above and empty optional texts left out. With
// nlohmann::ordered_json that order is the written order, as the store serves the manifest.
template <class Json>
void to_json(Json& j, const File& file) {
  j = Json::object();
  if (!file.version.empty()) j["version"] = file.version;
  if (!file.notes.empty()) j["notes"] = file.notes;
  j["url"] = file.url;
  j["size"] = file.size;
  j["sha256"] = file.sha256;
  j["sig"] = file.sig;
}

template <class Json>
void to_json(Json& j, const Manifest& manifest) {
  j = Json::object();
  j["version"] = manifest.version;
  if (!manifest.notes.empty()) j["notes"] = manifest.notes;
  if (manifest.mac) j["mac"] = *manifest.mac;
  if (manifest.win) j["win"] = *manifest.win;
}

// Reads the first JSON value of the text as a manifest. Unknown members are ignored; a
// member of the wrong type is a failure. The failure's text is the reader's own.
Result<Manifest> parseManifest(std::string_view text);

}  // namespace zuvo::release
