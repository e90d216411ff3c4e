/*
 * Reads a release manifest from JSON text into Manifest records and chooses what one platform is
 * offered. parseManifest reads a single JSON value, requires an object, copies the top-level
 * version and notes, then hands each non-null "mac" or "win" member to readFile. Any nlohmann
 * exception, including the type errors readFile throws itself, is caught once in parseManifest and
 * turned into a failure carrying jsonProblem's text. Pick finds the entry through For and uses the
 * manifest's own version and notes when the entry has no version.
 */
#include "release/manifest.h"

#include <sstream>

#include "base/json_members.h"

namespace zuvo::release {

namespace {

// Absent and null members keep their default, like the rest of the launcher's JSON readers.
template <class T>
void readMember(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  // get<T> throws a type_error when the member cannot become T, for example a number where a
  // string is expected, and parseManifest turns that into a failure.
  out = it->get<T>();
}

File readFile(const nlohmann::json& value) {
  if (!value.is_object())
    throw nlohmann::json::type_error::create(302, "file entry must be an object", &value);
  File file;
  readMember(value, "version", file.version);
  readMember(value, "notes", file.notes);
  readMember(value, "url", file.url);
  // Size is checked by hand because get<int64_t> would accept a fractional number such as 1.5 and
  // quietly truncate it to 1.
  if (auto it = value.find("size"); it != value.end() && !it->is_null()) {
    if (!it->is_number_integer())
      throw nlohmann::json::type_error::create(302, "size must be a whole number", &value);
    file.size = it->get<int64_t>();
  }
  readMember(value, "sha256", file.sha256);
  readMember(value, "sig", file.sig);
  return file;
}

}  // namespace

const File* Manifest::For(std::string_view platform) const {
  // Any platform name other than "mac" or "win" yields no pointer at all, and an absent optional
  // also yields nullptr.
  const std::optional<File>* entry = platform == "mac" ? &mac : platform == "win" ? &win : nullptr;
  return entry && *entry ? &**entry : nullptr;
}

Picked Manifest::Pick(std::string_view platform) const {
  const File* file = For(platform);
  if (!file) return {};
  // The entry's notes travel with the entry's version even when they are empty: version "2.1" with
  // no notes gives notes "".
  if (!file->version.empty()) return {file->version, file->notes, *file};
  return {version, notes, *file};
}

Result<Manifest> parseManifest(std::string_view text) {
  try {
    // One value from the front of the text; whatever follows it is not looked at.
    std::istringstream stream{std::string(text)};
    nlohmann::json value;
    stream >> value;
    if (!value.is_object()) return fail("manifest must be a JSON object");
    Manifest manifest;
    readMember(value, "version", manifest.version);
    readMember(value, "notes", manifest.notes);
    if (auto it = value.find("mac"); it != value.end() && !it->is_null())
      manifest.mac = readFile(*it);
    if (auto it = value.find("win"); it != value.end() && !it->is_null())
      manifest.win = readFile(*it);
    return manifest;
  } catch (const nlohmann::json::exception& error) {
    return fail(jsonProblem(error));
  }
}

}  // namespace zuvo::release
