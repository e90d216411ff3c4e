// Bound methods whose work is still being built; each fails plainly until then.

#include "core/app.h"

namespace zuvo {

namespace {
std::unexpected<Error> notYet() { return fail("not available yet"); }
}  // namespace

Result<std::string> App::PickImage() { return notYet(); }
Result<std::string> App::SlipImage(int64_t) { return notYet(); }

Status App::Install(const std::string&) { return notYet(); }
std::map<std::string, InstalledGame> App::Installed() {
  std::lock_guard lock(mu);
  return state.installed;
}
int64_t App::InstalledSize(const std::string&) { return 0; }
Status App::Uninstall(const std::string&) { return notYet(); }
Status App::Play(const std::string&) { return notYet(); }
bool App::begin(const std::string&) { return false; }
void App::end(const std::string&) {}

}  // namespace zuvo
